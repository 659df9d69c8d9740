// Preview benchmark: drawing the stream of the typical page (with and without its logo) and
// of an 8 MiB page made by repeating it, and writing the PNG (with the drawing, and alone). The stream is built once,
// outside the timing; the figures are the preview's own cost. It also prints the size of
// the embedded glyph table.
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include <benchmark/benchmark.h>

#include "bench_fixtures.h"

#include "escpos/encoder.h"
#include "job/logo_source.h"
#include "reader/receipt_html.h"
#include "preview/glyph_table.h"
#include "preview/glyphs.h"
#include "preview/png.h"
#include "preview/preview.h"

namespace {

Bytes stream_of(const std::string& page, std::uint32_t width) {
  const ParsedReceipt receipt = parse_receipt_html(page, width);
  return encode_receipt(receipt.text, receipt.qr_url, receipt.logo_src, width, LogoLoader{load_logo_bytes});
}

std::string eight_mib_page() {
  const std::string unit = fixture("typical.html");
  std::string page;
  while (page.size() + unit.size() <= (8u << 20)) page += unit;
  return page;
}

const Bytes& stream(int which) {
  static const Bytes streams[] = {stream_of(fixture("typical.html"), 32),
                                  stream_of(fixture("typical_no_logo.html"), 32),
                                  stream_of(eight_mib_page(), 32)};
  return streams[which];
}

const char* NAMES[] = {"typical", "typical_no_logo", "8MiB"};

void BM_Draw(benchmark::State& state) {
  const Bytes& s = stream(static_cast<int>(state.range(0)));
  std::uint32_t height = 0;
  for (auto _ : state) {
    const Drawing drawing = draw_stream(s);
    height = drawing.paper.height();
    benchmark::DoNotOptimize(height);
  }
  state.SetLabel(std::string(NAMES[state.range(0)]) + ", " + std::to_string(s.size()) + " stream bytes, " +
                 std::to_string(height) + " rows");
}

void BM_DrawAndPng(benchmark::State& state) {
  const Bytes& s = stream(static_cast<int>(state.range(0)));
  std::size_t png_size = 0;
  for (auto _ : state) {
    const Bytes png = encode_png(draw_stream(s).paper);
    png_size = png.size();
    benchmark::DoNotOptimize(png_size);
  }
  state.SetLabel(std::string(NAMES[state.range(0)]) + ", PNG " + std::to_string(png_size) + " bytes");
}

// The PNG alone, of a paper drawn once: the rows' deflate and the chunks.
void BM_Png(benchmark::State& state) {
  const Drawing drawing = draw_stream(stream(static_cast<int>(state.range(0))));
  std::size_t png_size = 0;
  for (auto _ : state) {
    const Bytes png = encode_png(drawing.paper);
    png_size = png.size();
    benchmark::DoNotOptimize(png_size);
  }
  const std::size_t rows_bytes = std::size_t{drawing.paper.height()} * (drawing.paper.row_bytes() + 1);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * rows_bytes));
  state.SetLabel(std::string(NAMES[state.range(0)]) + ", " + std::to_string(rows_bytes) + " bytes of rows, PNG " +
                 std::to_string(png_size) + " bytes");
}

BENCHMARK(BM_Draw)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DrawAndPng)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Png)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  std::cout << "glyph table: " << glyph_table_size() << " bytes, embedded as raw bytes\n";
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
