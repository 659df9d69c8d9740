// Black-and-white raster printing: the threshold and the GS v 0 command.
#pragma once

#include <cstdint>
#include <vector>

#include "base/bytes.h"

// The darkest grey that still prints no dot is one above this.
inline constexpr std::uint8_t DOT_GREY_LIMIT = 199;

// The most rows one GS v 0 command can carry in its 16-bit height field.
inline constexpr std::uint32_t MAX_RASTER_ROWS = 0xFFFF;

// GS v 0 commands for a `width` x `height` 8-bit grey image, each pixel of grey 199 or
// below a dot; images taller than MAX_RASTER_ROWS become several commands stacked.
// Nothing for an empty image or one wider than the command's byte count allows.
Bytes raster_commands(const std::vector<std::uint8_t>& grey, std::uint32_t width, std::uint32_t height);
