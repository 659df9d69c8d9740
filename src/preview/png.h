// The paper as a 1-bit greyscale PNG.
#pragma once

#include "base/bytes.h"
#include "preview/paper.h"

// Black dots on white; the same bytes on every build for the same paper.
Bytes encode_png(const Paper& paper);
