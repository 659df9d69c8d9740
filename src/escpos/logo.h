// The receipt's logo: obtaining the image and turning it into a GS v 0 raster block.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/bytes.h"

// The image file's bytes from a data URL, an http(s) address or a local file; nothing
// when none of them yields bytes.
std::optional<Bytes> load_logo_bytes(std::string_view logo_src);

// Centre, the raster command(s), LF, left; nothing when there is no usable logo.
std::optional<Bytes> build_logo_block(std::string_view logo_src, std::uint32_t paper_width);
