// Logo benchmark: an 800 x 200 PNG logo given as a data URL, through the whole logo block
// (Base64, decode, Lanczos fitting, grey, threshold, GS v 0), in milliseconds.
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include <benchmark/benchmark.h>

#include "image/image_decode.h"
#include "escpos/logo.h"
#include "job/logo_source.h"

namespace {

std::string logo_png() {
  const std::string path = std::string(KIV_SOURCE_DIR) + "/tests/fixtures/images/logo_800x200.png";
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::cerr << "bench_logo: cannot read " << path << "\n";
    std::exit(1);
  }
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string base64(const std::string& bytes) {
  static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
    std::uint32_t v = static_cast<std::uint8_t>(bytes[i]) << 16;
    if (n > 1) v |= static_cast<std::uint8_t>(bytes[i + 1]) << 8;
    if (n > 2) v |= static_cast<std::uint8_t>(bytes[i + 2]);
    for (std::size_t k = 0; k < 4; ++k) out += k <= n ? alphabet[(v >> (18 - 6 * k)) & 63] : '=';
  }
  return out;
}

void logo_block(benchmark::State& state) {
  const std::string url = "data:image/png;base64," + base64(logo_png());
  const auto paper_width = static_cast<std::uint32_t>(state.range(0));
  for (auto _ : state) {
    auto block = build_logo_block(url, paper_width, LogoLoader{load_logo_bytes});
    if (!block) state.SkipWithError("no logo block");
    benchmark::DoNotOptimize(block);
  }
}

// The decode alone, to see how much of the pipeline it takes.
void decode_only(benchmark::State& state) {
  const std::string png = logo_png();
  for (auto _ : state) {
    auto image = decode_image(reinterpret_cast<const std::uint8_t*>(png.data()), png.size());
    benchmark::DoNotOptimize(image);
  }
}

}  // namespace

BENCHMARK(logo_block)->Name("logo_800x200_png_data_url/paper_width")->Arg(32)->Arg(48)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(decode_only)->Name("logo_800x200_png_decode_only")->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
