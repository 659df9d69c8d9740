// libFuzzer target: arbitrary bytes drawn as a printer would print them, then written as a PNG.
#include <cstddef>
#include <cstdint>
#include <span>

#include "preview/png.h"
#include "preview/preview.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte picks the paper, so that narrow, common and wide paper all get fuzzed.
  static constexpr std::uint32_t DOTS[] = {384, 576, 12, 1000};
  const PreviewOptions options{.dots = DOTS[data[0] & 3], .max_height = 100'000, .max_listed = 64};
  const Drawing drawing = draw_stream(std::span(data + 1, size - 1), options);
  const Paper& paper = drawing.paper;
  if (paper.height() > options.max_height || paper.width() != options.dots) __builtin_trap();
  if (drawing.skipped.size() > options.max_listed) __builtin_trap();
  // Compressing a tall picture is slow without finding more; the interpreter is the target.
  if (std::uint64_t{paper.width()} * paper.height() <= 1u << 20 && encode_png(paper).empty()) __builtin_trap();
  return 0;
}
