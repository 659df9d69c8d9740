// What the site check adds to a print: one POST "/print" answered in process (the print job
// faked, so that only the request's own path is timed) with no Origin, as a program on the
// till sends it and as every request went before sites were checked, against the same request
// from a loopback page, from a site in a sites file of 25 entries, and from a site the file
// blocks; and the check alone for the site.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "server/service.h"
#include "support/fake_back_ends.h"

namespace {

namespace fs = std::filesystem;

fs::path sites_file() {
  static const fs::path path = [] {
    fs::path file = fs::temp_directory_path() / "kiv-bench-sites.toml";
    std::ofstream out(file, std::ios::binary);
    out << "# bench\nallow = [";
    for (int i = 0; i < 20; ++i) out << (i ? ", " : "") << "\"https://shop" << i << ".example.com\"";
    out << "]\nblock = [";
    for (int i = 0; i < 5; ++i) out << (i ? ", " : "") << "\"https://bad" << i << ".example\"";
    out << "]\nprint = \"any\"\n";
    return file;
  }();
  return path;
}

struct Service {
  asio::io_context io;
  std::shared_ptr<FakeBackEnds> back_ends = std::make_shared<FakeBackEnds>();
  ServerContext context{std::make_shared<SharedConfig>(AppConfig{"P", 13528, 32, false}),
                        std::make_shared<BlockingPool>(2), std::make_shared<Safeguards>(), back_ends, back_ends};
  Service() {
    back_ends->on_print = [](const PrintJob&) { return PrintOutcome{true, "ok (spooler)"}; };
    context.sites = std::make_shared<SiteTrust>(sites_file(), SiteQuestion{});
  }
  HttpResponse send(HttpRequest request) {
    HttpResponse response;
    asio::co_spawn(io, [&]() -> asio::awaitable<void> { response = co_await respond(context, request); },
                   asio::detached);
    io.restart();
    io.run();
    return response;
  }
};

HttpRequest print_request(std::optional<std::string> origin) {
  HttpRequest r;
  r.method = "POST";
  r.path = "/print";
  r.authority = "127.0.0.1:13528";
  r.body = "<p>小票</p>";
  r.headers = {{"content-type", "text/html"}, {"x-copies", "1"}};
  if (origin) r.headers.emplace_back("origin", *origin);
  return r;
}

void run_print(benchmark::State& state, std::optional<std::string> origin, unsigned want) {
  Service service;
  for (auto _ : state) {
    HttpResponse response = service.send(print_request(origin));
    if (response.status != want) state.SkipWithError("unexpected status");
    benchmark::DoNotOptimize(response);
  }
}

void BM_print_without_origin(benchmark::State& state) { run_print(state, std::nullopt, 200); }
void BM_print_from_loopback(benchmark::State& state) { run_print(state, "http://localhost:3000", 200); }
void BM_print_from_site(benchmark::State& state) { run_print(state, "https://shop19.example.com", 200); }
void BM_print_from_blocked_site(benchmark::State& state) { run_print(state, "https://bad4.example", 403); }

void BM_check_alone_for_site(benchmark::State& state) {
  Service service;
  HttpRequest request = print_request("https://unlisted.example.com");
  for (auto _ : state) {
    SiteCheck check;
    asio::co_spawn(service.io, [&]() -> asio::awaitable<void> {
      check = co_await service.context.sites->check(request, SiteAction::print);
    }, asio::detached);
    service.io.restart();
    service.io.run();
    benchmark::DoNotOptimize(check);
  }
}

}  // namespace

BENCHMARK(BM_print_without_origin);
BENCHMARK(BM_print_from_loopback);
BENCHMARK(BM_print_from_site);
BENCHMARK(BM_print_from_blocked_site);
BENCHMARK(BM_check_alone_for_site);
BENCHMARK_MAIN();
