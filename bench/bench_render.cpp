// Render benchmark: parse_receipt_html + encode_receipt over the typical page (with and
// without logo), pages of 1 MiB and 8 MiB made by repeating it, and hostile 8 MiB pages.
// The typical pages and the 8 MiB page run again with the reader's acceleration layer
// switched off (the "_re2" names: Matching::Re2Only), so that its gain stays visible.
// `bench_render --write-page NAME FILE` writes one of the generated pages instead (for the
// peak-memory run of bench/render.sh); names: typical, typical_no_logo, 1MiB, 8MiB,
// hostile_unclosed_head, hostile_logo_without_image, hostile_tr_openers, hostile_lt.
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <sstream>
#include <string>

#include <benchmark/benchmark.h>

#include "bench_fixtures.h"

#include "escpos/encoder.h"
#include "job/logo_source.h"
#include "escpos/gbk.h"
#include "reader/receipt_html.h"

namespace {

constexpr std::size_t MIB = 1 << 20;

// `unit` repeated until the page holds `size` bytes (the last copy cut short).
std::string repeated(const std::string& unit, std::size_t size) {
  std::string page;
  page.reserve(size);
  while (page.size() + unit.size() <= size) page += unit;
  page.append(unit, 0, size - page.size());
  return page;
}

std::string without(std::string text, const std::string& piece) {
  for (std::size_t pos = text.find(piece); pos != std::string::npos; pos = text.find(piece, pos)) {
    text.erase(pos, piece.size());
  }
  return text;
}

std::string logo_img(const std::string& page) {
  const std::size_t begin = page.find("<img ");
  return page.substr(begin, page.find('>', begin) + 1 - begin);
}

std::map<std::string, std::string> pages() {
  std::map<std::string, std::string> p;
  p["typical"] = fixture("typical.html");
  p["typical_no_logo"] = fixture("typical_no_logo.html");
  p["1MiB"] = repeated(p["typical"], MIB);
  p["8MiB"] = repeated(p["typical"], 8 * MIB);
  // Every <head> of the repeated page left open: a backtracking engine rescans the rest of
  // the page from each of them.
  p["hostile_unclosed_head"] = repeated(without(p["typical"], "</head>"), 8 * MIB);
  // Every rp-logo div without its image: the logo pattern's ".*?<img" never ends.
  p["hostile_logo_without_image"] = repeated(without(p["typical"], logo_img(p["typical"])), 8 * MIB);
  p["hostile_tr_openers"] = repeated("<tr>a\n", 8 * MIB);  // 1.4 million rows that never end
  p["hostile_lt"] = std::string(8 * MIB, '<');
  return p;
}

void render(benchmark::State& state, const std::string& page, Matching matching) {
  std::size_t out = 0;
  for (auto _ : state) {
    const ParsedReceipt r = parse_receipt_html(page, 32, matching);
    const Bytes stream = encode_receipt(r.text, r.qr_url, r.logo_src, 32, LogoLoader{load_logo_bytes});
    out = stream.size();
    benchmark::DoNotOptimize(stream.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page.size()));
  state.counters["page_bytes"] = static_cast<double>(page.size());
  state.counters["stream_bytes"] = static_cast<double>(out);
}

void parse_only(benchmark::State& state, const std::string& page, Matching matching) {
  for (auto _ : state) {
    const ParsedReceipt r = parse_receipt_html(page, 32, matching);
    benchmark::DoNotOptimize(r.text.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page.size()));
}

void encode_only(benchmark::State& state, const std::string& page) {
  const ParsedReceipt r = parse_receipt_html(page, 32);
  for (auto _ : state) {
    const Bytes stream = encode_receipt(r.text, r.qr_url, r.logo_src, 32, LogoLoader{load_logo_bytes});
    benchmark::DoNotOptimize(stream.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * r.text.size()));
}

void gbk_only(benchmark::State& state, const std::string& page) {
  const std::string text = parse_receipt_html(page, 32).text;
  for (auto _ : state) {
    const Bytes b = encode_gbk(text);
    benchmark::DoNotOptimize(b.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

}  // namespace

int main(int argc, char** argv) {
  static const std::map<std::string, std::string> all = pages();
  if (argc == 4 && std::strcmp(argv[1], "--write-page") == 0) {
    const auto it = all.find(argv[2]);
    std::ofstream out(argv[3], std::ios::binary);
    if (it == all.end() || !(out << it->second)) {
      std::cerr << "bench_render: cannot write page " << argv[2] << " to " << argv[3] << "\n";
      return 1;
    }
    return 0;
  }
  const auto add = [](const std::string& name, auto function, const std::string& page, Matching matching,
                      benchmark::TimeUnit unit) {
    const std::string suffix = matching == Matching::Re2Only ? "_re2" : "";
    const auto slash = name.find('/');
    benchmark::RegisterBenchmark((name.substr(0, slash) + suffix + name.substr(slash)).c_str(), function, page,
                                 matching)
        ->Unit(unit);
  };
  for (const Matching m : {Matching::Accelerated, Matching::Re2Only}) {
    for (const char* name : {"typical", "typical_no_logo"}) {
      add(std::string("render/") + name, render, all.at(name), m, benchmark::kMicrosecond);
    }
    add("parse/typical_no_logo", parse_only, all.at("typical_no_logo"), m, benchmark::kMicrosecond);
  }
  benchmark::RegisterBenchmark("encode/typical_no_logo", encode_only, all.at("typical_no_logo"))
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("gbk/typical_no_logo", gbk_only, all.at("typical_no_logo"))
      ->Unit(benchmark::kMicrosecond);
  for (const char* name : {"1MiB", "8MiB", "hostile_unclosed_head", "hostile_logo_without_image",
                           "hostile_tr_openers", "hostile_lt"}) {
    add(std::string("render/") + name, render, all.at(name), Matching::Accelerated, benchmark::kMillisecond);
  }
  add("render/8MiB", render, all.at("8MiB"), Matching::Re2Only, benchmark::kMillisecond);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
