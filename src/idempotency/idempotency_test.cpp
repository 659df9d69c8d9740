// The key store on a clock of the test's own: expiry after 24 hours, eviction at 10,000 keys,
// and its file across restarts and compaction.
#include "idempotency/idempotency.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/process.h"
#include "support/log_capture.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Verdict = IdempotencyStore::Verdict;

// A clock that moves only when told.
struct FakeClock {
  std::chrono::system_clock::time_point now{std::chrono::sys_days{std::chrono::year{2026} / 5 / 1}};
  IdempotencyStore::TimeSource source() {
    return [this] { return now; };
  }
};

IdempotencyStore::Answer answer(std::string body) { return {200, std::move(body), {}}; }

// A claim that is decided at once (a first request, a replay or a conflict). One io_context
// serves them all: making one is slow on Windows, and the tests claim 20,000 keys.
IdempotencyStore::Claim claim(IdempotencyStore& store, const std::string& key, const std::string& fingerprint) {
  static asio::io_context io;
  io.restart();
  std::optional<IdempotencyStore::Claim> result;
  asio::co_spawn(io, [&]() -> asio::awaitable<void> { result = co_await store.claim(key, fingerprint); },
                 [](std::exception_ptr fault) {
                   if (fault) std::rethrow_exception(fault);
                 });
  // A claim that waits would wait for ever: give up on it after a while.
  io.run_for(2s);
  EXPECT_TRUE(result.has_value()) << key << " is still waiting";
  return result.value_or(IdempotencyStore::Claim{Verdict::Conflict, {}, {}});
}

// Claims `key` as a first request and stores its answer.
void answered(IdempotencyStore& store, const std::string& key, const std::string& body = "ok") {
  ASSERT_EQ(claim(store, key, "f").verdict, Verdict::First) << key;
  store.finish(key, answer(body));
}

std::size_t line_count(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::size_t lines = 0;
  for (std::string line; std::getline(in, line);) ++lines;
  return lines;
}

class IdempotencyFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("kiv_idempotency_test_" + std::to_string(current_process_id()));
    fs::remove_all(dir_);
    path_ = dir_ / "idempotency-keys.jsonl";
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
  fs::path path_;
};

TEST(IdempotencyStore, AnAnswerIsReplayedFor24HoursThenTheKeyIsNew) {
  FakeClock clock;
  IdempotencyStore store({}, clock.source());
  answered(store, "k", R"j({"msg":"ok (spooler)","success":true})j");
  clock.now += 24h;
  const auto replay = claim(store, "k", "f");
  ASSERT_EQ(replay.verdict, Verdict::Replay);
  EXPECT_EQ(replay.answer.body, R"j({"msg":"ok (spooler)","success":true})j");
  EXPECT_EQ(claim(store, "k", "other request").verdict, Verdict::Conflict);
  clock.now += 1s;
  EXPECT_EQ(claim(store, "k", "other request").verdict, Verdict::First);
}

TEST(IdempotencyStore, TheOldestAnsweredKeyMakesRoomButARunningOneStays) {
  FakeClock clock;
  IdempotencyStore store({}, clock.source());
  ASSERT_EQ(claim(store, "running", "f").verdict, Verdict::First);  // never finished
  for (std::size_t i = 0; i + 1 < MAX_IDEMPOTENCY_KEYS; ++i) answered(store, "key " + std::to_string(i));
  // The store is full: each new key drops the oldest answered one, never the running one.
  answered(store, "new 1");
  answered(store, "new 2");
  EXPECT_EQ(claim(store, "running", "another request").verdict, Verdict::Conflict);
  EXPECT_EQ(claim(store, "key 2", "f").verdict, Verdict::Replay);
  EXPECT_EQ(claim(store, "key 1", "f").verdict, Verdict::First);
}

TEST_F(IdempotencyFile, ARestartKeepsTheAnswersStillInTime) {
  FakeClock clock;
  {
    IdempotencyStore store(path_, clock.source());
    answered(store, "old", "first answer");
    clock.now += 12h;
    answered(store, "young", "second answer");
    store.abandon("young");  // an answer once stored is not given up
  }
  clock.now += 13h;
  IdempotencyStore restarted(path_, clock.source());
  EXPECT_EQ(claim(restarted, "old", "f").verdict, Verdict::First);
  const auto young = claim(restarted, "young", "f");
  ASSERT_EQ(young.verdict, Verdict::Replay);
  EXPECT_EQ(young.answer.body, "second answer");
  // Loading dropped the stale line and rewrote the file with the key still in time.
  restarted.flush();
  EXPECT_EQ(line_count(path_), 1u);
}

TEST_F(IdempotencyFile, TheJournalIsCompactedBeforeItHoldsTwiceTheKeys) {
  FakeClock clock;
  {
    IdempotencyStore store(path_, clock.source());
    for (std::size_t i = 0; i <= 2 * MAX_IDEMPOTENCY_KEYS; ++i) answered(store, "key " + std::to_string(i));
    // One line per answer until the journal reaches twice the keys; then only the kept ones.
    store.flush();
    EXPECT_EQ(line_count(path_), MAX_IDEMPOTENCY_KEYS);
    answered(store, "after");
    store.flush();
    EXPECT_EQ(line_count(path_), MAX_IDEMPOTENCY_KEYS + 1);
  }
  IdempotencyStore restarted(path_, clock.source());
  EXPECT_EQ(claim(restarted, "after", "f").verdict, Verdict::Replay);
  EXPECT_EQ(claim(restarted, "key " + std::to_string(2 * MAX_IDEMPOTENCY_KEYS), "f").verdict, Verdict::Replay);
  EXPECT_EQ(claim(restarted, "key 1", "f").verdict, Verdict::First);
}

// What a restart makes of each stage a keyed print can have reached when the agent ended.
TEST_F(IdempotencyFile, ARestartNeverLetsADispatchedKeyPrintAgain) {
  FakeClock clock;
  IdempotencyStore::Dispatch began;
  began.job_id = "job-1";
  began.printer = "P";
  began.copies = 2;
  began.submitted = clock.now;
  IdempotencyStore::Dispatch returned = began;
  returned.returned = true;
  returned.success = true;
  returned.text = "ok (spooler)";
  returned.spooler_job = 42;
  {
    IdempotencyStore store(path_, clock.source());
    ASSERT_EQ(claim(store, "began", "f").verdict, Verdict::First);
    store.record_dispatch("began", began);
    ASSERT_EQ(claim(store, "returned", "f").verdict, Verdict::First);
    store.record_dispatch("returned", began);
    store.record_dispatch("returned", returned);
    ASSERT_EQ(claim(store, "refused", "f").verdict, Verdict::First);  // never dispatched
    // The agent ends here, with nothing answered: record_dispatch already waited for the disk.
  }
  IdempotencyStore restarted(path_, clock.source());
  const auto unsure = claim(restarted, "began", "f");
  ASSERT_EQ(unsure.verdict, Verdict::Unsure);
  EXPECT_EQ(unsure.dispatch.job_id, "job-1");
  const auto sent = claim(restarted, "returned", "f");
  ASSERT_EQ(sent.verdict, Verdict::Sent);
  EXPECT_EQ(sent.dispatch.spooler_job, std::optional<SpoolerJobId>(42));
  EXPECT_EQ(sent.dispatch.printer, "P");
  EXPECT_EQ(sent.dispatch.copies, 2u);
  EXPECT_EQ(sent.dispatch.text, "ok (spooler)");
  EXPECT_EQ(claim(restarted, "refused", "f").verdict, Verdict::First);
  EXPECT_EQ(claim(restarted, "began", "other").verdict, Verdict::Conflict);
  // Once answered, the answer is what repeats get.
  restarted.finish("returned", answer("done"));
  EXPECT_EQ(claim(restarted, "returned", "f").verdict, Verdict::Replay);
}

TEST_F(IdempotencyFile, ADamagedLineCostsOnlyItsOwnKey) {
  FakeClock clock;
  {
    IdempotencyStore store(path_, clock.source());
    for (const char* key : {"a", "b", "c", "d"}) answered(store, key, std::string("answer ") + key);
  }
  std::string text = read_regular_file(path_, 1 << 20).value();
  std::vector<std::string> lines;
  for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(text.substr(start, end - start + 1));
  ASSERT_EQ(lines.size(), 4u);
  // Garbage in place of b's line, c's line cut in half, and a power cut's tail after d's.
  std::string damaged = lines[0] + "\x01garbage\xff{\n" + lines[2].substr(0, lines[2].size() / 2) + "\n" + lines[3] +
                        lines[3].substr(0, 10);
  write_whole_file(path_, damaged).value();
  ScopedLogCapture log;
  IdempotencyStore restarted(path_, clock.source());
  std::vector<std::string> warnings = log.messages();
  ASSERT_EQ(warnings.size(), 3u);
  EXPECT_TRUE(warnings[0].starts_with("幂等记录第 2 行无法读取, 已跳过: ")) << warnings[0];
  EXPECT_TRUE(warnings[1].starts_with("幂等记录第 3 行无法读取, 已跳过: ")) << warnings[1];
  EXPECT_TRUE(warnings[2].starts_with("幂等记录第 5 行无法读取, 已跳过: ")) << warnings[2];
  for (const char* key : {"a", "d"}) {
    const auto replay = claim(restarted, key, "f");
    ASSERT_EQ(replay.verdict, Verdict::Replay) << key;
    EXPECT_EQ(replay.answer.body, std::string("answer ") + key);
  }
  // The start rewrote the file from what it read: the next start reads it without a word.
  restarted.flush();
  EXPECT_EQ(line_count(path_), 2u);
}

}  // namespace
