// QR encoding with qrcodegen (MIT). The printer chooses its own mask, so only the content
// and the size of the symbol can match a printed one, not each module.
#include "preview/qr_symbol.h"

#include <qrcodegen.hpp>

#include <stdexcept>

namespace {

// One mask for every symbol: scoring all eight, as an encoder does to help a camera, costs
// more than drawing the rest of a receipt, and the printer makes its own choice anyway.
constexpr int FIXED_MASK = 0;

}  // namespace

std::optional<QrSymbol> encode_qr_symbol(std::span<const std::uint8_t> data, int level) {
  using qrcodegen::QrCode;
  static constexpr QrCode::Ecc LEVELS[] = {QrCode::Ecc::LOW, QrCode::Ecc::MEDIUM, QrCode::Ecc::QUARTILE,
                                           QrCode::Ecc::HIGH};
  try {
    const std::vector<std::uint8_t> bytes(data.begin(), data.end());
    const std::vector<qrcodegen::QrSegment> segments{qrcodegen::QrSegment::makeBytes(bytes)};
    const QrCode code = QrCode::encodeSegments(segments, LEVELS[level & 3], 1, 40, FIXED_MASK, false);
    QrSymbol symbol;
    symbol.size = code.getSize();
    symbol.dark.resize(static_cast<std::size_t>(symbol.size) * symbol.size);
    for (int y = 0; y < symbol.size; ++y)
      for (int x = 0; x < symbol.size; ++x) symbol.dark[std::size_t(y) * symbol.size + x] = code.getModule(x, y);
    return symbol;
  } catch (const std::length_error&) {  // qrcodegen's data_too_long
    return std::nullopt;
  }
}
