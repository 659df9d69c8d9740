// Barcodes as the printer draws them (GS H, GS h, GS w, GS k), and the plain line that stands
// in for one the printer cannot draw.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "escpos/receipt_options.h"

enum class BarcodeText : std::uint8_t { none = 0, above = 1, below = 2, both = 3 };  // GS H n

struct BarcodeRequest {
  std::string type = "code128";  // code128, ean13, ean8, upca, code39
  std::uint8_t height = 80;      // dots
  BarcodeText text = BarcodeText::below;
  std::string content;
};

// The GS k data of a symbol and its width; barcode_symbol gives nothing, and the reason in
// `refusal`, when the type cannot hold `content`.
struct BarcodeSymbol {
  std::uint8_t m = 0;  // GS k m, the format with a length byte
  std::string data;
  std::uint32_t width_dots[4] = {};  // the symbol's width at module width 1..3 (index 0 unused)
};
std::optional<BarcodeSymbol> barcode_symbol(std::string_view type, std::string_view content,
                                            std::string* refusal = nullptr);

// The widest module width of 3, 2 and 1 at which the symbol fits `paper_dots`; 0 when none does.
std::uint8_t barcode_module_width(const BarcodeSymbol& symbol, std::uint32_t paper_dots);

// Appends the centred barcode, or, when it cannot be drawn, its content as a centred line of
// text and one WARN that names the reason.
void append_barcode(Bytes& out, const BarcodeRequest& request, std::uint32_t paper_width, TextEncoding encoding);

// The check digit of EAN-13, EAN-8 and UPC-A over `digits` (all but the check digit).
int ean_check_digit(std::string_view digits);
