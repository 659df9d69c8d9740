// Icons as the desktops' tray protocol carries them: ARGB32 pixels in network byte order.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

struct Pixmap {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> argb;  // A, R, G, B for each pixel, rows top to bottom
};

// The largest uncompressed 32-bit image in the bytes of an .ico file (the kind the project
// draws); nothing for a file of another kind, a PNG-compressed entry or a damaged file.
std::optional<Pixmap> decode_ico(std::string_view bytes);

// `source` shrunk by a whole `factor`: each pixel the alpha-weighted mean of its block, so
// transparent pixels lend no colour to the edges.
Pixmap shrink(const Pixmap& source, int factor);
