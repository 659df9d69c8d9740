// Site trust end to end in one process: the decision table, what each route answers a site
// it does not trust (and that the printer gets nothing then), the question at the till with
// its answers written to the file, and each site seeing only its own jobs.
#include "server/site_trust.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "support/log_capture.h"
#include "support/service_fixture.h"
#include "support/test_files.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ::testing::HasSubstr;
using Kind = SiteIdentity::Kind;

constexpr std::string_view POS = "https://pos.example.com";
constexpr std::string_view EVIL = "https://evil.example";
constexpr std::string_view OTHER = "https://other.example";

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(SiteDecision, TableOverOriginActionAndFile) {
  const SiteList any{{"https://POS.example.com:443", "null"}, {"https://evil.example/"}, PrintPolicy::any};
  SiteList allowed = any;
  allowed.print = PrintPolicy::allowed;
  SiteList both = any;  // listed twice: the block wins
  both.allow.push_back(std::string(EVIL));
  using A = SiteAction;
  using V = Verdict;
  struct Case {
    const SiteList& sites;
    std::optional<std::string_view> origin;
    A action;
    V want;
  };
  const Case cases[] = {
      // A program on the till (no Origin) and loopback pages may do everything.
      {allowed, std::nullopt, A::drawer, V::allowed},
      {allowed, std::nullopt, A::read_jobs, V::allowed},
      {allowed, "http://localhost:3000", A::raw, V::allowed},
      {allowed, "http://[::1]", A::drawer, V::allowed},
      {allowed, "http://127.0.0.1:8080", A::read_jobs, V::allowed},
      // An allowed site, written in the file another way.
      {allowed, "https://pos.example.com", A::drawer, V::allowed},
      {any, "https://pos.example.com:443", A::raw, V::allowed},
      {allowed, "HTTPS://POS.EXAMPLE.COM", A::print, V::allowed},
      {any, "https://pos.example.com", A::read_jobs, V::allowed},
      {any, "https://pos.example.com:8443", A::drawer, V::ask},  // another port is another site
      {any, "http://pos.example.com", A::drawer, V::ask},        // and so is another scheme
      // A blocked site is refused everything, receipts included, whatever `print` says.
      {any, EVIL, A::print, V::refused},
      {any, EVIL, A::read_jobs, V::refused},
      {allowed, EVIL, A::drawer, V::refused},
      {both, EVIL, A::print, V::refused},
      // A site in neither list.
      {any, OTHER, A::print, V::allowed},
      {allowed, OTHER, A::print, V::ask},
      {any, OTHER, A::drawer, V::ask},
      {any, OTHER, A::raw, V::ask},
      {allowed, OTHER, A::read_jobs, V::own_jobs},
      // "null" matches only the entry "null".
      {any, "null", A::drawer, V::allowed},
      {SiteList{}, "null", A::drawer, V::ask},
      {SiteList{{"https://null"}, {}, PrintPolicy::any}, "null", A::drawer, V::ask},
      // An Origin that names no origin is never asked about.
      {any, "https://pos.example.com/path", A::drawer, V::refused},
      {allowed, "garbage", A::print, V::refused},
      {any, "garbage", A::print, V::allowed},
      {any, "garbage", A::read_jobs, V::own_jobs},
  };
  for (const Case& c : cases)
    EXPECT_EQ(decide_site(normalised_sites(c.sites), identify_site(c.origin), c.action), c.want)
        << c.origin.value_or("(none)") << " action " << static_cast<int>(c.action);
}

TEST(SiteDecision, TheQuestionNamesTheSiteAndWhatItWants) {
  EXPECT_EQ(site_question_text("https://a.com", SiteAction::drawer), "网站 https://a.com 请求打开钱箱。允许这个网站吗？");
  EXPECT_EQ(site_question_text("https://a.com", SiteAction::raw), "网站 https://a.com 请求发送打印机指令。允许这个网站吗？");
  EXPECT_EQ(site_question_text("https://a.com", SiteAction::print), "网站 https://a.com 请求打印小票。允许这个网站吗？");
  EXPECT_EQ(identify_site("HTTP://A.com:80").origin, "http://a.com");
  EXPECT_EQ(identify_site("bad\x01 origin\xff").origin, "badorigin");
  EXPECT_EQ(identify_site(std::nullopt).kind, Kind::program);
  // An empty Origin is no program's: it must not see the jobs without an origin.
  EXPECT_EQ(identify_site("").origin, "(无效)");
  EXPECT_EQ(identify_site("\x01").kind, Kind::unknown);
}

// The service with a sites file in a scratch folder and the till's question as a seam.
struct TrustFixture : ServiceFixture {
  ScratchDir dir;
  fs::path file = dir.path() / "sites.toml";
  std::atomic<int> questions{0};
  std::vector<std::string> asked;
  std::function<std::optional<bool>()> answer = [] { return std::nullopt; };
  std::chrono::milliseconds patience{2000};
  bool can_ask = false;

  // Questions under way: one the requests stopped waiting for still runs on its own thread,
  // and it uses this fixture, so the fixture outlives it.
  std::shared_ptr<std::atomic<int>> running = std::make_shared<std::atomic<int>>(0);
  ~TrustFixture() {
    while (*running > 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }

  void use(const std::string& text) {
    if (!text.empty()) std::ofstream(file, std::ios::binary) << text;
    SiteQuestion question;
    if (can_ask)
      question = [this, running = running](const std::string&, const std::string& text, std::chrono::milliseconds) {
        ++*running;
        struct Leave {
          std::atomic<int>& n;
          ~Leave() { --n; }
        } leave{*running};
        ++questions;
        asked.push_back(text);
        return answer();
      };
    context.sites = std::make_shared<SiteTrust>(file, question, patience);
  }

  // Sends all at once and runs them to their ends.
  std::vector<HttpResponse> send_all(std::vector<HttpRequest> requests) {
    std::vector<HttpResponse> responses(requests.size());
    for (std::size_t i = 0; i < requests.size(); ++i) {
      if (requests[i].authority.empty()) requests[i].authority = "127.0.0.1:13528";
      asio::co_spawn(io, [&, i]() -> asio::awaitable<void> { responses[i] = co_await respond(context, requests[i]); },
                     asio::detached);
    }
    io.restart();
    io.run();
    return responses;
  }
};

HttpRequest from(std::optional<std::string_view> origin, std::string method, std::string path,
                 std::string body = "<p>x</p>") {
  HeaderList headers;
  if (origin) headers.emplace_back("origin", std::string(*origin));
  return make_request(std::move(method), std::move(path), std::move(body), std::move(headers));
}

TEST(SiteRoutes, RefusalsAre403WithTheirTextAndThePrinterGetsNothing) {
  struct Case {
    std::string file;
    std::optional<std::string_view> origin;
    std::string path;
    unsigned status;
    std::string error;  // for a refusal
  };
  const std::string any = "allow = [\"https://pos.example.com\"]\nblock = [\"https://evil.example\"]\n";
  const std::string allowed = any + "print = \"allowed\"\n";
  const Case cases[] = {
      {any, EVIL, "/print", 403, "网站 https://evil.example 未获准打印小票，可在 sites.toml 中允许"},
      {any, EVIL, "/preview", 403, "网站 https://evil.example 未获准打印小票，可在 sites.toml 中允许"},
      {any, EVIL, "/jobs", 403, "网站 https://evil.example 未获准查看打印任务，可在 sites.toml 中允许"},
      {allowed, OTHER, "/print", 403, "网站 https://other.example 未获准打印小票，可在 sites.toml 中允许"},
      {allowed, "null", "/preview", 403, "网站 null 未获准打印小票，可在 sites.toml 中允许"},
      {allowed, "nonsense", "/print", 403, "网站 nonsense 未获准打印小票，可在 sites.toml 中允许"},
      {"print = [", OTHER, "/print", 200, ""},  // a broken file: the defaults, receipts for all
      {allowed, POS, "/print", 200, ""},
      {allowed, "https://pos.example.com:443", "/print", 200, ""},
      {allowed, "http://localhost:5173", "/print", 200, ""},
      {allowed, std::nullopt, "/print", 200, ""},
      {any, OTHER, "/print", 200, ""},
  };
  for (const Case& c : cases) {
    TrustFixture f;
    f.use(c.file);
    HttpResponse r = f.send(from(c.origin, c.path == "/jobs" ? "GET" : "POST", c.path));
    SCOPED_TRACE(std::string(c.origin.value_or("(none)")) + " " + c.path + " " + c.file);
    EXPECT_EQ(r.status, c.status);
    if (c.status == 403) {
      EXPECT_EQ(json::parse(r.body), (json{{"error", c.error}, {"success", false}}));
      EXPECT_EQ(header(r, "access-control-allow-origin"), "*");  // the page can read why
      EXPECT_TRUE(f.jobs.empty());
      EXPECT_EQ(f.questions, 0);
    }
  }
  // Status, printers and their states stay open to every site.
  TrustFixture f;
  f.use(allowed);
  for (std::string path : {"/", "/printers", "/printers/status"})
    EXPECT_EQ(f.send(from(EVIL, "GET", path)).status, 200u) << path;
}

TEST(SiteRoutes, OneWarnPerSiteAndMinute) {
  TrustFixture f;
  f.use("block = [\"https://evil.example\", \"https://evil2.example\"]\n");
  ScopedLogCapture log;
  for (int i = 0; i < 3; ++i) f.send(from(EVIL, "POST", "/print"));
  f.send(from("https://evil2.example", "POST", "/print"));
  std::vector<std::string> warns;
  for (const auto& record : log.records())
    if (record.level == LogLevel::Warn) warns.push_back(record.message);
  EXPECT_EQ(warns, (std::vector<std::string>{"网站未获准: https://evil.example 打印小票",
                                             "网站未获准: https://evil2.example 打印小票"}));
}

TEST(SiteQuestionAtTheTill, AllowIsWrittenAndPrintsOneQuestionServesSeveralRequestsHoldingNoJobSlot) {
  TrustFixture f;
  ServiceLimits one_job;
  one_job.max_print_jobs = 1;
  f.context.safeguards = std::make_shared<Safeguards>(one_job);
  f.can_ask = true;
  // The till answers once a program's print has gone through meanwhile: the waiting requests
  // hold no job slot.
  std::promise<void> program_done;
  std::shared_future<void> done = program_done.get_future().share();
  f.answer = [done]() -> std::optional<bool> {
    done.wait();
    return true;
  };
  f.use("# 收银台\nprint = \"allowed\"\n");
  ScopedLogCapture log;
  std::vector<HttpRequest> requests{from(OTHER, "POST", "/print"), from(OTHER, "POST", "/preview"),
                                    from(OTHER, "POST", "/print")};
  asio::co_spawn(f.io, [&]() -> asio::awaitable<void> {
    HttpRequest program = from(std::nullopt, "POST", "/print", "<p>program</p>");
    program.authority = "127.0.0.1:13528";
    HttpResponse r = co_await respond(f.context, program);
    EXPECT_EQ(r.status, 200u);
    program_done.set_value();
  }, asio::detached);
  auto responses = f.send_all(std::move(requests));
  for (const auto& r : responses) EXPECT_EQ(r.status, 200u) << r.body;
  EXPECT_EQ(f.questions, 1);
  EXPECT_EQ(f.asked, std::vector<std::string>{"网站 https://other.example 请求打印小票。允许这个网站吗？"});
  EXPECT_EQ(f.jobs.size(), 3u);  // the program's and the two prints
  EXPECT_EQ(read_text(f.file), "# 收银台\nallow = [\"https://other.example\"]\nblock = []\nprint = \"allowed\"\n");
  EXPECT_THAT(log.messages(), ::testing::Contains("已允许网站: https://other.example"));
  // Remembered: no second question, and the site now reads every job.
  f.send(from(OTHER, "POST", "/print"));
  EXPECT_EQ(f.questions, 1);
  EXPECT_EQ(json::parse(f.send(from(OTHER, "GET", "/jobs")).body)["data"].size(), 4u);
}

TEST(SiteQuestionAtTheTill, RefuseIsWrittenAsABlockAndNoAnswerRemembersNothing) {
  TrustFixture refused;
  refused.can_ask = true;
  refused.answer = [] { return std::optional<bool>(false); };
  refused.use("print = \"allowed\"\n");
  EXPECT_EQ(refused.send(from(OTHER, "POST", "/print")).status, 403u);
  EXPECT_EQ(refused.questions, 1);
  EXPECT_THAT(read_text(refused.file), HasSubstr("block = [\"https://other.example\"]\n"));
  // Blocked now: refused at once without a question, receipts included, whatever `print` says.
  std::ofstream(refused.file, std::ios::binary) << "block = [\"https://other.example\"]\nprint = \"any\"\n";
  EXPECT_EQ(refused.send(from(OTHER, "POST", "/print")).status, 403u);
  EXPECT_EQ(refused.questions, 1);
  EXPECT_TRUE(refused.jobs.empty());

  TrustFixture silent;
  silent.can_ask = true;
  silent.patience = std::chrono::milliseconds(100);
  silent.answer = [] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return std::optional<bool>();
  };
  silent.use("print = \"allowed\"\n");
  auto responses = silent.send_all({from(OTHER, "POST", "/print"), from(OTHER, "POST", "/print")});
  for (const auto& response : responses) EXPECT_EQ(response.status, 403u);
  EXPECT_EQ(silent.questions, 1);
  EXPECT_EQ(read_text(silent.file), "print = \"allowed\"\n");
  EXPECT_TRUE(silent.jobs.empty());
  // Nothing remembered: the next request, once the question has ended, asks again.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  silent.send(from(OTHER, "POST", "/print"));
  EXPECT_EQ(silent.questions, 2);
}

TEST(SiteQuestionAtTheTill, ABrokenFileGivesTheDefaultsAndAnEditIsReadWithoutARestart) {
  TrustFixture f;
  f.can_ask = true;
  f.answer = [] { return std::optional<bool>(true); };
  f.use("allow = [\"https://pos.example.com\"\nprint = \"allowed\"\n");
  // Broken: the defaults, so receipts print without a question and the file stays.
  EXPECT_EQ(f.send(from(OTHER, "POST", "/print")).status, 200u);
  EXPECT_EQ(f.questions, 0);
  EXPECT_EQ(read_text(f.file), "allow = [\"https://pos.example.com\"\nprint = \"allowed\"\n");
  // An edit is read on the next request without a restart.
  std::ofstream(f.file, std::ios::binary) << "print = \"allowed\"\nallow = [";
  EXPECT_EQ(f.send(from(OTHER, "POST", "/print")).status, 200u);
  std::ofstream(f.file, std::ios::binary) << "print = \"allowed\"\n";
  EXPECT_EQ(f.send(from(OTHER, "POST", "/print")).status, 200u);
  EXPECT_EQ(f.questions, 1);
  EXPECT_THAT(read_text(f.file), HasSubstr("allow = [\"https://other.example\"]"));
}

TEST(SiteJobs, AnUntrustedSiteSeesAndReprintsOnlyItsOwnJobs) {
  TrustFixture f;
  f.use("allow = [\"https://pos.example.com\"]\n");
  auto id_of = [&](std::optional<std::string_view> origin) {
    return header(f.send(from(origin, "POST", "/print")), "x-job-id");
  };
  const std::string mine = id_of(OTHER);
  const std::string theirs = id_of("https://third.example");
  const std::string program = id_of(std::nullopt);
  auto listed = [&](std::optional<std::string_view> origin) {
    std::vector<std::string> ids;
    json list = json::parse(f.send(from(origin, "GET", "/jobs")).body);
    for (const auto& job : list["data"]) ids.push_back(job["id"]);
    return ids;
  };
  EXPECT_EQ(listed(OTHER), std::vector<std::string>{mine});
  EXPECT_EQ(listed("https://other.example:443"), std::vector<std::string>{mine});
  EXPECT_EQ(listed(POS), (std::vector<std::string>{program, theirs, mine}));
  EXPECT_EQ(listed(std::nullopt).size(), 3u);
  EXPECT_EQ(listed("http://127.0.0.1:8080").size(), 3u);

  EXPECT_EQ(f.send(from(OTHER, "GET", "/jobs/" + mine)).status, 200u);
  HttpResponse hidden = f.send(from(OTHER, "GET", "/jobs/" + theirs));
  EXPECT_EQ(hidden.status, 404u);
  EXPECT_EQ(hidden.body, R"({"error":"未找到打印任务","success":false})");
  EXPECT_EQ(f.send(from(OTHER, "POST", "/jobs/" + program + "/reprint", "")).status, 404u);
  EXPECT_TRUE(f.sent.empty());
  HttpResponse again = f.send(from(OTHER, "POST", "/jobs/" + mine + "/reprint", ""));
  EXPECT_EQ(again.status, 200u);
  EXPECT_EQ(f.sent.size(), 1u);
  // The reprint is the site's job too.
  EXPECT_EQ(listed(OTHER), (std::vector<std::string>{header(again, "x-job-id"), mine}));
}

}  // namespace
