// The bars of a GS k barcode as the printer draws them, and the text printed with them.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

struct BarcodeBars {
  std::vector<std::uint32_t> widths;  // dots, bar and space in turn, a bar first
  std::string text;                   // the human-readable line (HRI)
};

// The bars for GS k m n d1..dn (m 65 UPC-A, 67 EAN-13, 68 EAN-8, 69 CODE39, 73 CODE128) at
// `module` dots a module; nothing for data the printer would refuse.
std::optional<BarcodeBars> barcode_bars(std::uint8_t m, std::span<const std::uint8_t> data, std::uint32_t module);
