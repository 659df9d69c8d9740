// The key store: claims, answers and waiting for a first request that still runs.
#include "idempotency/idempotency.h"

#include <tuple>

std::optional<std::string> parse_idempotency_key(std::string_view value) {
  // The size check keeps a lone quote from being stripped as a pair. `"abc"` becomes `abc`, while
  // `""` becomes empty and is refused by the length check, which counts the content without its
  // quotes.
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
  if (value.empty() || value.size() > 255) return std::nullopt;
  // Spaces and control characters are refused, as are bytes above 0x7E whether `char` is signed or
  // not. No quote or backslash may remain inside, so there are no escapes to undo.
  for (char c : value)
    if (c < 0x21 || c > 0x7E || c == '"' || c == '\\') return std::nullopt;
  return std::string(value);
}

namespace {

IdempotencyStore::Claim verdict_of(IdempotencyStore::Verdict verdict) {
  IdempotencyStore::Claim claim;
  claim.verdict = verdict;
  return claim;
}

}  // namespace

IdempotencyStore::IdempotencyStore(std::filesystem::path file, TimeSource now)
    : file_(std::move(file)), now_(std::move(now)) {
  if (file_.empty()) return;
  writer_ = std::make_unique<JournalWriter>(file_);
  load();
}

IdempotencyStore::~IdempotencyStore() = default;

void IdempotencyStore::flush() {
  if (writer_) writer_->flush();
}

// Decides under one lock what a request with this key may do. An empty result means `waiter` is
// now registered with the running entry, so a `finish` or `abandon` cannot slip in between the
// check and the registration.
std::optional<IdempotencyStore::Claim> IdempotencyStore::try_claim(const std::string& key,
                                                                   const std::string& fingerprint,
                                                                   const std::shared_ptr<Wakeup>& waiter) {
  std::lock_guard lock(mutex_);
  auto found = entries_.find(key);
  // Age is checked only when the key is asked for again. An expired key leaves `order_` too, since
  // the claim below appends it anew and would otherwise list it twice.
  if (found != entries_.end() && now_() - found->second.created > IDEMPOTENCY_LIFETIME) {
    std::erase(order_, key);
    entries_.erase(found);
    found = entries_.end();
  }
  if (found == entries_.end()) {
    if (entries_.size() >= MAX_IDEMPOTENCY_KEYS) drop_oldest_locked();
    Entry& entry = entries_[key];
    entry.fingerprint = fingerprint;
    entry.created = now_();
    entry.running = true;
    order_.push_back(key);
    return verdict_of(Verdict::First);
  }
  Entry& entry = found->second;
  // Compared before the entry's state, so a different request under the same key is turned away at
  // once instead of waiting.
  if (entry.fingerprint != fingerprint) return verdict_of(Verdict::Conflict);
  if (entry.done) {
    Claim replay = verdict_of(Verdict::Replay);
    replay.answer = entry.answer;
    return replay;
  }
  // Neither answered nor running: the dispatch is on record but its request ended without an
  // answer.
  if (!entry.running) {
    Claim known = verdict_of(entry.dispatch.returned ? Verdict::Sent : Verdict::Unsure);
    known.dispatch = entry.dispatch;
    return known;
  }
  entry.waiters.push_back(waiter);
  return std::nullopt;
}

asio::awaitable<IdempotencyStore::Claim> IdempotencyStore::claim(const std::string& key,
                                                                 const std::string& fingerprint) {
  // Each round needs a new Wakeup, as `finish` and `abandon` take the old one off the entry. If an
  // undispatched key was given up, one woken repeat gets First and the others wait on it.
  for (;;) {
    auto wakeup = std::make_shared<Wakeup>();
    if (auto claim = try_claim(key, fingerprint, wakeup)) co_return std::move(*claim);
    // Woken when the first request finished or was abandoned; then ask again.
    co_await wakeup->wait(Wakeup::FOREVER);
  }
}

void IdempotencyStore::record_dispatch(const std::string& key, const Dispatch& dispatch) {
  std::shared_ptr<Wakeup> written;
  {
    std::lock_guard lock(mutex_);
    auto found = entries_.find(key);
    if (found == entries_.end()) return;
    Entry& entry = found->second;
    entry.dispatched = true;
    entry.dispatch = dispatch;
    written = persist_locked(key, entry);
  }
  // The print goes on only once the file knows of it.
  if (written) written->wait_blocking(Wakeup::FOREVER);
}

void IdempotencyStore::finish(const std::string& key, const Answer& answer) {
  std::vector<std::shared_ptr<Wakeup>> waiters;
  {
    std::lock_guard lock(mutex_);
    auto found = entries_.find(key);
    if (found == entries_.end()) return;
    Entry& entry = found->second;
    entry.done = true;
    entry.running = false;
    entry.answer = answer;
    // Taken out under the lock but woken after it is released, as a woken repeat goes straight
    // back to `try_claim`, which needs the same mutex.
    waiters = std::move(entry.waiters);
    std::ignore = persist_locked(key, entry);
  }
  for (const auto& wakeup : waiters) wakeup->wake();
}

void IdempotencyStore::abandon(const std::string& key) {
  std::vector<std::shared_ptr<Wakeup>> waiters;
  {
    std::lock_guard lock(mutex_);
    auto found = entries_.find(key);
    if (found == entries_.end() || found->second.done) return;
    waiters = std::move(found->second.waiters);
    if (found->second.dispatched) {
      found->second.running = false;
    } else {
      entries_.erase(found);
      std::erase(order_, key);
    }
  }
  for (const auto& wakeup : waiters) wakeup->wake();
}

// Drops at most one key, and none when all are running, in which case the map grows past its
// limit.
void IdempotencyStore::drop_oldest_locked() {
  // A key whose first request still runs is kept; its waiters need it.
  for (auto it = order_.begin(); it != order_.end(); ++it) {
    auto found = entries_.find(*it);
    if (found != entries_.end() && !found->second.running) {
      entries_.erase(found);
      order_.erase(it);
      return;
    }
  }
}
