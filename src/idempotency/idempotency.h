// Idempotency-Key for print requests: a repeat of a request already answered gets the first
// answer again instead of a second receipt. Keys live 24 hours, at most 10,000 of them, the
// oldest dropped first. A key reaches its file when its dispatch begins, again with the
// dispatch's outcome and with the answer, so that a restart never prints a keyed receipt twice.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "async/wakeup.h"
#include "base/asio.h"
#include "idempotency/journal_writer.h"
#include "printer/spooler_job_id.h"

inline constexpr std::size_t MAX_IDEMPOTENCY_KEYS = 10'000;
inline constexpr auto IDEMPOTENCY_LIFETIME = std::chrono::hours(24);
// The store's file name; the agent keeps it beside the configuration file.
inline constexpr std::string_view IDEMPOTENCY_FILE_NAME = "idempotency-keys.jsonl";

// The key as sent, or its content when sent as a quoted string; nullopt when it is not
// 1 to 255 visible ASCII characters.
std::optional<std::string> parse_idempotency_key(std::string_view value);

class IdempotencyStore {
 public:
  using TimeSource = std::function<std::chrono::system_clock::time_point()>;
  // An empty path keeps keys in memory only. A line of the file that cannot be read is
  // skipped with a WARN naming it. `now` tells the time keys are stamped and aged by; tests
  // hand in a clock of their own.
  explicit IdempotencyStore(std::filesystem::path file = {},
                            TimeSource now = std::chrono::system_clock::now);
  ~IdempotencyStore();

  // What is kept of the first request's answer, and given again to its repeats.
  struct Answer {
    unsigned status = 0;
    std::string body;
    std::string job_id;  // the answer's job, when it made one
  };
  // A keyed print's dispatch as the file keeps it: the job, and once the dispatch returned,
  // its outcome and the spooler's job.
  struct Dispatch {
    std::string job_id;
    std::string printer;
    std::uint32_t copies = 1;
    std::chrono::system_clock::time_point submitted;
    bool returned = false;  // the rest is known only then
    bool success = false;
    std::string text;
    std::optional<SpoolerJobId> spooler_job;
  };
  // Unsure: a dispatch began and nothing more is known (the agent ended meanwhile); Sent: the
  // dispatch returned but its answer was never stored. Neither may print again.
  enum class Verdict { First, Replay, Conflict, Unsure, Sent };
  struct Claim {
    Verdict verdict = Verdict::First;
    Answer answer;      // for Replay
    Dispatch dispatch;  // for Unsure and Sent
  };
  // First: the caller runs the request and then calls finish or abandon. A repeat while the
  // first still runs waits for it.
  asio::awaitable<Claim> claim(const std::string& key, const std::string& fingerprint);
  // The first request's dispatch begins, or has returned: on the disk before this returns.
  // Blocks; call it from blocking work, never from an I/O thread.
  void record_dispatch(const std::string& key, const Dispatch& dispatch);
  // Stores the first request's answer and hands it to those waiting. Its line goes to the file
  // without waiting for the disk: the dispatch's lines already tell a restart what it needs.
  void finish(const std::string& key, const Answer& answer);
  // The first request ended without an answer. Before its dispatch began the key is free
  // again (refused for load); after, its repeats learn what is known of the dispatch.
  void abandon(const std::string& key);
  // Returns once every line handed to the file so far is written (for tests).
  void flush();

 private:
  struct Entry {
    std::string fingerprint;
    std::chrono::system_clock::time_point created;
    bool running = false;     // a first request holds it now
    bool dispatched = false;  // `dispatch` is on record
    Dispatch dispatch;
    bool done = false;
    Answer answer;
    std::vector<std::shared_ptr<Wakeup>> waiters;  // repeats waiting for the first answer
  };
  std::optional<Claim> try_claim(const std::string& key, const std::string& fingerprint,
                                 const std::shared_ptr<Wakeup>& waiter);
  void drop_oldest_locked();
  void load();
  void read_line(std::string_view line, std::map<std::string, Entry>& loaded, std::deque<std::string>& order);
  std::shared_ptr<Wakeup> persist_locked(const std::string& key, const Entry& entry);
  std::shared_ptr<Wakeup> compact_locked();

  std::filesystem::path file_;
  TimeSource now_;
  std::mutex mutex_;
  std::map<std::string, Entry> entries_;
  std::deque<std::string> order_;  // keys, oldest first
  // Lines go to the file in the order they were made, off the I/O threads.
  std::unique_ptr<JournalWriter> writer_;
  std::size_t journal_lines_ = 0;
};

// The first request's hold on its key: the key is given up on every way out (a fault, a
// refusal) unless the answer was stored with `finish`.
class IdempotencyHold {
 public:
  IdempotencyHold(IdempotencyStore& store, std::string key) : store_(store), key_(std::move(key)) {}
  IdempotencyHold(const IdempotencyHold&) = delete;
  IdempotencyHold& operator=(const IdempotencyHold&) = delete;
  ~IdempotencyHold() {
    if (!settled_) store_.abandon(key_);
  }
  void finish(const IdempotencyStore::Answer& answer) {
    settled_ = true;
    store_.finish(key_, answer);
  }
  void record_dispatch(const IdempotencyStore::Dispatch& dispatch) { store_.record_dispatch(key_, dispatch); }

 private:
  IdempotencyStore& store_;
  std::string key_;
  bool settled_ = false;
};
