// A model 2 QR symbol for the printer's stored data, drawn by our own encoder.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

struct QrSymbol {
  int size = 0;                      // modules per side
  std::vector<std::uint8_t> dark;    // size * size, row by row, 1 = dark
};

// `level` 0..3 is L, M, Q, H as GS ( k fn 69 selects them (48..51). The data is taken as
// bytes and the level is never raised; nothing when the data does not fit a symbol.
std::optional<QrSymbol> encode_qr_symbol(std::span<const std::uint8_t> data, int level);
