// Idempotency-Key for print requests: a repeat of a request already answered gets the first
// answer again instead of a second receipt. Keys live 24 hours, at most 10,000 of them, the
// oldest dropped first; answered keys are also kept in a file, so a restart remembers them.
#pragma once

#include <chrono>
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
#include "platform/file.h"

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
  // An empty path keeps keys in memory only. A broken file is ignored with a WARN. `now` tells
  // the time keys are stamped and aged by; tests hand in a clock of their own.
  explicit IdempotencyStore(std::filesystem::path file = {},
                            TimeSource now = std::chrono::system_clock::now);

  // What is kept of the first request's answer, and given again to its repeats.
  struct Answer {
    unsigned status = 0;
    std::string body;
    std::string job_id;  // the answer's job, when it made one
  };
  enum class Verdict { First, Replay, Conflict };
  struct Claim {
    Verdict verdict;
    Answer answer;  // for Replay
  };
  // First: the caller runs the request and then calls finish or abandon. A repeat while the
  // first still runs waits for it.
  asio::awaitable<Claim> claim(const std::string& key, const std::string& fingerprint);
  // Stores the first request's answer and hands it to those waiting.
  void finish(const std::string& key, const Answer& answer);
  // The first request did not run (refused for load): the key is free again.
  void abandon(const std::string& key);

 private:
  struct Entry {
    std::string fingerprint;
    std::chrono::system_clock::time_point created;
    bool done = false;
    Answer answer;
    std::vector<std::shared_ptr<Wakeup>> waiters;  // repeats waiting for the first answer
  };
  std::optional<Claim> try_claim(const std::string& key, const std::string& fingerprint,
                                 const std::shared_ptr<Wakeup>& waiter);
  void drop_oldest_locked();
  void load();
  void persist_locked(const std::string& key, const Entry& entry);
  void compact_locked();

  std::filesystem::path file_;
  TimeSource now_;
  std::mutex mutex_;
  std::map<std::string, Entry> entries_;
  std::deque<std::string> order_;  // keys, oldest first
  std::optional<AppendFile> journal_;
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
    store_.finish(key_, answer);
    settled_ = true;
  }

 private:
  IdempotencyStore& store_;
  std::string key_;
  bool settled_ = false;
};
