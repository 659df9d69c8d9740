// Job records end to end in one process: the job headers, the list and one job, the wait for
// the paper with its texts, the refresh bound, reprint, and the printers' states.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include <nlohmann/json.hpp>

#include "jobs/job_table.h"
#include "server/job_texts.h"
#include "support/log_capture.h"
#include "support/service_fixture.h"

namespace {

using nlohmann::json;
using Fixture = ServiceFixture;

json body_of(const HttpResponse& response) { return json::parse(response.body); }

HttpResponse print(Fixture& f, HeaderList headers = {}, std::string body = "<p>x</p>") {
  return f.send(make_request("POST", "/print", std::move(body), std::move(headers)));
}

TEST(JobTimes, AreUtcWithMilliseconds) {
  EXPECT_EQ(rfc3339_utc_ms(std::chrono::system_clock::time_point(std::chrono::milliseconds(1777624205123))),
            "2026-05-01T08:30:05.123Z");
}

TEST(Jobs, EveryPrintMakesAJobTheListAndTheJobRouteShow) {
  Fixture f;
  f.outcome = {true, "ok (spooler)", 41};
  HttpResponse first = print(f);
  EXPECT_EQ(first.body, R"j({"msg":"ok (spooler)","success":true})j");  // unchanged without a wait
  const std::string id = header(first, "x-job-id");
  ASSERT_NE(id, "<none>");
  EXPECT_EQ(header(first, "access-control-expose-headers"), "x-job-id, x-job-state, idempotent-replayed, x-preview-truncated");

  // A dispatch that fails still makes its job.
  f.outcome = {false, "无法连接打印机 [P]，请检查打印机是否已开启"};
  const std::string second = header(print(f, {{"x-copies", "2"}}), "x-job-id");
  ASSERT_NE(second, id);

  json list = body_of(f.send(make_request("GET", "/jobs")));
  ASSERT_EQ(list["data"].size(), 2u);
  EXPECT_EQ(list["data"][0]["id"], second);  // newest first
  const json& failed = list["data"][0];
  EXPECT_EQ(failed["state"], "failed");
  EXPECT_EQ(failed["message"], "无法连接打印机 [P]，请检查打印机是否已开启");
  EXPECT_EQ(failed["copies"], 2);
  EXPECT_TRUE(failed["spooler_job"].is_null());

  HttpResponse one = f.send(make_request("GET", "/jobs/" + id));
  json job = body_of(one)["data"];
  // Sorted keys, the stream's size, the spooler's number, the time in UTC with milliseconds.
  EXPECT_EQ(one.body.find(R"({"data":{"bytes":8,"copies":1,"id":")"), 0u) << one.body;
  EXPECT_EQ(job["printer"], "P");
  EXPECT_EQ(job["spooler_job"], 41);
  EXPECT_EQ(job["state"], "pending");
  EXPECT_EQ(job["reasons"], json::array());
  EXPECT_EQ(job["submitted"].get<std::string>().size(), std::string("2026-05-01T08:30:05.123Z").size());
  EXPECT_EQ(job["submitted"].get<std::string>().back(), 'Z');

  HttpResponse unknown = f.send(make_request("GET", "/jobs/nope"));
  EXPECT_EQ(unknown.status, 404u);
  EXPECT_EQ(unknown.body, R"({"error":"未找到打印任务","success":false})");
  EXPECT_EQ(f.send(make_request("POST", "/jobs")).status, 405u);
  EXPECT_EQ(f.send(make_request("GET", "/jobs/" + id + "/reprint")).status, 405u);
}

TEST(Jobs, AJobIsSendingWhileItsDispatchRuns) {
  Fixture f;
  std::promise<void> dispatching, release;
  std::shared_future<void> released = release.get_future().share();
  f.back_ends->on_print = [&](const PrintJob& job) {
    job.on_dispatch("P", std::make_shared<const Bytes>(3, std::uint8_t{1}));
    dispatching.set_value();
    released.wait();
    return PrintOutcome{true, "ok (spooler)", 4};
  };
  std::future<void> started = dispatching.get_future();
  HttpResponse printed, listed;
  asio::co_spawn(f.io, [&]() -> asio::awaitable<void> {
    HttpRequest request = make_request("POST", "/print", "<p>x</p>");
    request.authority = "127.0.0.1:13528";
    printed = co_await respond(f.context, request);
  }, asio::detached);
  asio::co_spawn(f.io, [&]() -> asio::awaitable<void> {
    asio::steady_timer timer(f.io);
    while (started.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
      timer.expires_after(std::chrono::milliseconds(5));
      co_await timer.async_wait(asio::use_awaitable);
    }
    HttpRequest request = make_request("GET", "/jobs");
    request.authority = "127.0.0.1:13528";
    listed = co_await respond(f.context, request);
    release.set_value();
  }, asio::detached);
  f.io.restart();
  f.io.run();
  json during = body_of(listed)["data"][0];
  EXPECT_EQ(during["state"], "sending");
  EXPECT_TRUE(during["spooler_job"].is_null());
  EXPECT_EQ(body_of(f.send(make_request("GET", "/jobs/" + header(printed, "x-job-id"))))["data"]["spooler_job"], 4);
}

TEST(Jobs, ReadsAskTheSpoolerAtMostOnceASecondPerJob) {
  Fixture f;
  f.outcome = {true, "ok (spooler)", 7};
  const std::string id = header(print(f), "x-job-id");
  f.job_answers = {{JobState::Printing, {"job-printing"}, ""}};
  EXPECT_EQ(body_of(f.send(make_request("GET", "/jobs/" + id)))["data"]["state"], "printing");
  f.send(make_request("GET", "/jobs"));
  f.send(make_request("GET", "/jobs/" + id));
  EXPECT_EQ(f.job_questions, 1u);
  // A final job is never asked again.
  f.context.jobs->update(id, {JobState::Completed, {}, ""});
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  f.send(make_request("GET", "/jobs"));
  EXPECT_EQ(f.job_questions, 1u);
}

TEST(Jobs, WaitAnswersByTheStateTheJobReaches) {
  struct Case {
    std::string what;
    std::vector<JobStatus> answers;
    bool success;
    std::string text;  // msg or error
  };
  const std::string queued = "，任务仍在队列中，恢复后会自动打印，请勿重复打印";
  const std::vector<Case> cases = {
      {"completed", {{JobState::Pending, {}, ""}, {JobState::Printing, {}, ""}, {JobState::Completed, {}, ""}},
       true, "ok (spooler)"},
      {"paused queue", {{JobState::Stopped, {"paused"}, "Paused"}}, false, "打印机已暂停" + queued},
      {"paper out", {{JobState::Stopped, {"job-printing", "media-empty-error"}, ""}}, false, "打印机缺纸" + queued},
      {"door", {{JobState::Stopped, {"door-open"}, ""}}, false, "打印机纸仓盖未关" + queued},
      {"offline", {{JobState::Stopped, {"offline-report"}, ""}}, false, "打印机离线" + queued},
      {"stopped, no known reason", {{JobState::Stopped, {"other-error"}, "x"}}, false, "打印机未响应" + queued},
      {"aborted", {{JobState::Failed, {"aborted-by-system"}, "device gone"}}, false, "打印失败：device gone"},
      {"jammed then aborted", {{JobState::Failed, {"media-jam"}, "x"}}, false, "打印失败：卡纸 (x)"},
      {"aborted for paper", {{JobState::Failed, {"media-empty-error"}, "Out of paper"}}, false, "打印失败：缺纸 (Out of paper)"},
      {"aborted, paper needed", {{JobState::Failed, {"media-needed"}, ""}}, false, "打印失败：缺纸"},
      {"aborted, nothing said", {{JobState::Failed, {}, ""}}, false, "打印失败：打印系统中止了任务"},
      {"canceled", {{JobState::Canceled, {"job-canceled-by-user"}, ""}}, false, "打印任务已被取消"},
      {"queue deleted", {{JobState::Canceled, {"queue-deleted"}, ""}}, false, "打印机已被删除，任务未打印"},
      {"left the queue unseen", {{JobState::Unknown, {"left-queue-unseen"}, ""}}, false, "任务已离开队列，无法确认是否打印"},
  };
  for (const auto& c : cases) {
    Fixture f;
    f.outcome = {true, "ok (spooler)", 3};
    f.job_answers = c.answers;
    json body = body_of(print(f, {{"x-wait", "completed"}}));
    EXPECT_EQ(body["success"], c.success) << c.what;
    EXPECT_EQ(body[c.success ? "msg" : "error"], c.text) << c.what;
    EXPECT_EQ(body["job"]["state"], job_state_keyword(c.answers.back().state)) << c.what;
    EXPECT_EQ(body["job"]["spooler_job"], 3) << c.what;
  }
}

// A delivery nothing can follow, or one the spooler did not confirm, is unknown at once: the
// wait asks nobody and never says completed.
TEST(Jobs, UnfollowableDeliveriesAreUnknownAtOnce) {
  const std::string not_followed = "任务已送出，但无法跟踪，无法确认是否打印，请先查看打印机再决定是否重打";
  const std::string unconfirmed = "打印系统未能确认任务，请先查看打印机再决定是否重打 (x)";
  const std::pair<PrintOutcome, std::string> cases[] = {
      {{true, "ok (shared printer)"}, not_followed},
      {{true, "ok (copy /b)"}, not_followed},
      {{false, unconfirmed, std::nullopt, true}, unconfirmed},
  };
  for (const auto& [outcome, text] : cases) {
    Fixture f;
    f.outcome = outcome;
    f.job_answers = {{JobState::Completed, {}, ""}};
    json body = body_of(print(f, {{"x-wait", "completed"}}));
    EXPECT_EQ(body["success"], false) << outcome.text;
    EXPECT_EQ(body["error"], text);
    EXPECT_EQ(body["job"]["state"], "unknown");
    EXPECT_EQ(f.job_questions, 0u);
    // Without the wait the answer is the dispatch's own, as it always was.
    json plain = body_of(print(f));
    EXPECT_EQ(plain[outcome.success ? "msg" : "error"], outcome.text);
  }
}

TEST(Jobs, WaitEndsWhenItsTimeIsUpAndLogsTheJobOnce) {
  Fixture f;
  ScopedLogCapture log;
  f.outcome = {true, "ok (spooler)", 9};
  const auto start = std::chrono::steady_clock::now();
  HttpResponse response = print(f, {{"x-wait", "completed"}, {"x-wait-ms", "1000"}});
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, std::chrono::milliseconds(1000));
  EXPECT_LT(waited, std::chrono::milliseconds(3000));
  json body = body_of(response);
  EXPECT_EQ(body["error"], "打印机未响应，任务仍在队列中，恢复后会自动打印，请勿重复打印");
  EXPECT_EQ(body["job"]["state"], "pending");
  // Polled in a wait, not once per millisecond: some questions, far fewer than the time allows.
  EXPECT_GT(f.job_questions, 2u);
  EXPECT_LT(f.job_questions, 12u);
  const std::string id = header(response, "x-job-id");
  f.context.jobs->update(id, {JobState::Canceled, {"job-canceled-by-user"}, ""});
  int records = 0;
  for (const auto& record : log.records())
    if (record.level == LogLevel::Info && record.message.starts_with("打印任务未完成: id=" + id)) {
      ++records;
      EXPECT_EQ(record.message, "打印任务未完成: id=" + id + ", printer=P, state=pending, reasons=-");
    }
  EXPECT_EQ(records, 1);
}

// With one job slot, a print waiting for a paperless printer holds up neither the next
// print nor a printer change from the tray.
TEST(Jobs, WaitHoldsNoJobSlotAndNoLockOfTheSettings) {
  Fixture f;
  ServiceLimits one_slot;
  one_slot.max_print_jobs = 1;
  f.context.safeguards = std::make_shared<Safeguards>(one_slot);
  f.outcome = {true, "ok (spooler)", 2};
  f.job_answers = {{JobState::Printing, {"media-empty-error"}, ""}};  // never done
  std::vector<std::string> finished;
  auto run = [&](std::string name, HeaderList headers) {
    asio::co_spawn(f.io, [&f, &finished, name, headers]() -> asio::awaitable<void> {
      HttpRequest request = make_request("POST", "/print", "<p>x</p>", headers);
      request.authority = "127.0.0.1:13528";
      co_await respond(f.context, request);
      finished.push_back(name);
    }, asio::detached);
  };
  run("waiting", {{"x-wait", "completed"}, {"x-wait-ms", "1000"}});
  run("next", {});
  std::atomic<bool> changed{false};
  std::thread tray([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    auto settings = f.context.config->write_blocking();
    settings->printer_name = "B";
    changed = true;
  });
  f.io.restart();
  // The next print and the tray's change both finish while the first print still waits.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!(!finished.empty() && changed) && std::chrono::steady_clock::now() < deadline)
    f.io.run_one_for(std::chrono::milliseconds(10));
  EXPECT_EQ(finished, std::vector<std::string>{"next"});
  EXPECT_TRUE(changed);
  tray.join();
  f.io.run();
  EXPECT_EQ(finished, (std::vector<std::string>{"next", "waiting"}));
}

TEST(Jobs, WaitHeadersOutOfRangeAreRefusedBeforeAnyJob) {
  for (HeaderList headers : std::vector<HeaderList>{{{"x-wait", "completed"}, {"x-wait-ms", "999"}},
                                                    {{"x-wait", "completed"}, {"x-wait-ms", "120001"}},
                                                    {{"x-wait", "completed"}, {"x-wait-ms", "15s"}},
                                                    {{"x-wait", "yes"}}}) {
    Fixture f;
    HttpResponse response = print(f, headers);
    EXPECT_EQ(response.status, 400u) << headers.back().second;
    EXPECT_TRUE(f.jobs.empty());
  }
  Fixture f;
  f.outcome = {true, "ok (spooler)", 1};
  f.job_answers = {{JobState::Completed, {}, ""}};
  EXPECT_EQ(body_of(print(f, {{"x-wait", "Completed"}, {"x-wait-ms", "120000"}}))["success"], true);
}

TEST(Jobs, IdempotentRepeatGetsTheAnswerGivenAfterTheWait) {
  Fixture f;
  f.outcome = {true, "ok (spooler)", 5};
  f.job_answers = {{JobState::Pending, {}, ""}, {JobState::Completed, {}, ""}};
  HeaderList headers{{"x-wait", "completed"}, {"idempotency-key", "k1"}};
  HttpResponse first = print(f, headers);
  HttpResponse again = print(f, headers);
  EXPECT_EQ(again.body, first.body);
  EXPECT_EQ(body_of(again)["job"]["state"], "completed");
  EXPECT_EQ(header(again, "idempotent-replayed"), "true");
  EXPECT_EQ(header(again, "x-job-id"), header(first, "x-job-id"));
  EXPECT_EQ(f.jobs.size(), 1u);
}

TEST(Jobs, ReprintSendsTheKeptStreamAsANewJobUntilItIsDropped) {
  Fixture f;
  f.context.jobs = std::make_shared<JobTable>(JobTableLimits{200, 1, 1024});
  f.outcome = {true, "ok (spooler)", 11};
  const std::string id = header(print(f, {}, "<p>first</p>"), "x-job-id");

  HttpResponse again = f.send(make_request("POST", "/jobs/" + id + "/reprint"));
  const std::string reprint = header(again, "x-job-id");
  EXPECT_EQ(again.body, R"j({"msg":"ok (spooler)","success":true})j");
  ASSERT_EQ(f.sent.size(), 1u);
  EXPECT_EQ(f.sent[0].first, "P");
  EXPECT_EQ(std::string(f.sent[0].second.begin(), f.sent[0].second.end()), "<p>first</p>");
  EXPECT_NE(reprint, id);

  // Another printer by name, and the wait as "/print" has it.
  f.job_answers = {{JobState::Completed, {}, ""}};
  HttpResponse elsewhere = f.send(make_request("POST", "/jobs/" + id + "/reprint",
                                               "", {{"x-printer-name-utf8", "%E7%94%B2"}, {"x-wait", "completed"}}));
  EXPECT_EQ(f.sent.at(1).first, "甲");
  EXPECT_EQ(body_of(elsewhere)["job"]["printer"], "甲");
  EXPECT_EQ(body_of(elsewhere)["job"]["state"], "completed");

  // Only one stream is kept: the next print drops the first one's, which its reprints share.
  print(f, {}, "<p>second</p>");
  HttpResponse gone = f.send(make_request("POST", "/jobs/" + id + "/reprint"));
  EXPECT_EQ(gone.status, 410u);
  EXPECT_EQ(gone.body, R"({"error":"该任务的打印内容已不在内存中，无法重打","success":false})");
  EXPECT_EQ(f.send(make_request("POST", "/jobs/unknown/reprint")).status, 404u);
}

TEST(Jobs, PrinterStatusesAnswerInTheListsOrder) {
  Fixture f;
  HttpResponse response = f.send(make_request("GET", "/printers/status"));
  EXPECT_EQ(response.body,
            R"({"data":[{"accepting":true,"message":"","name":"甲","reasons":[],"state":"idle"},)"
            R"({"accepting":false,"message":"缺纸","name":"B","reasons":["media-empty-error"],"state":"stopped"}],"success":true})");
}

}  // namespace
