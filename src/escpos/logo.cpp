// The receipt's logo: obtaining the image and turning it into a GS v 0 raster block.
#include "escpos/logo.h"

// Decoding is not wired in yet: every source yields no logo, which the receipt survives.
std::optional<Bytes> load_logo_bytes(std::string_view) { return std::nullopt; }

std::optional<Bytes> build_logo_block(std::string_view, std::uint32_t) { return std::nullopt; }
