// The key store: claims, answers and waiting for a first request that still runs.
#include "server/idempotency.h"

#include "base/sha256.h"

namespace {

HttpResponse replay_of(unsigned status, const std::string& body) {
  HttpResponse response;
  response.status = status;
  response.headers.emplace_back("content-type", "application/json");
  response.headers.emplace_back("idempotent-replayed", "true");
  response.body = body;
  return response;
}

}  // namespace

std::optional<std::string> parse_idempotency_key(std::string_view value) {
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
  if (value.empty() || value.size() > 255) return std::nullopt;
  for (char c : value)
    if (c < 0x21 || c > 0x7E || c == '"' || c == '\\') return std::nullopt;
  return std::string(value);
}

std::string request_fingerprint(const HttpRequest& request) {
  Sha256 hash;
  for (std::string_view name : {"x-printer-name", "x-printer-name-utf8", "x-paper-width", "x-copies"}) {
    auto value = request.header(name);
    // Absent and empty differ: an empty printer name chooses automatically.
    hash.update(value ? "1" : "0");
    std::string length = std::to_string(value ? value->size() : 0) + ":";
    hash.update(length);
    if (value) hash.update(*value);
  }
  hash.update(request.body);
  return hash.hex_digest();
}

IdempotencyStore::IdempotencyStore(std::filesystem::path file, TimeSource now)
    : file_(std::move(file)), now_(std::move(now)) {
  if (!file_.empty()) load();
}

std::optional<IdempotencyStore::Claim> IdempotencyStore::try_claim(const std::string& key,
                                                                   const std::string& fingerprint,
                                                                   std::function<void()> waiter) {
  std::lock_guard lock(mutex_);
  auto found = entries_.find(key);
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
    order_.push_back(key);
    return Claim{Verdict::First, {}};
  }
  Entry& entry = found->second;
  if (entry.fingerprint != fingerprint) return Claim{Verdict::Conflict, {}};
  if (entry.done) return Claim{Verdict::Replay, replay_of(entry.status, entry.body)};
  entry.waiters.push_back(std::move(waiter));
  return std::nullopt;
}

asio::awaitable<IdempotencyStore::Claim> IdempotencyStore::claim(const std::string& key,
                                                                 const std::string& fingerprint) {
  auto executor = co_await asio::this_coro::executor;
  for (;;) {
    auto timer = std::make_shared<asio::steady_timer>(executor, std::chrono::steady_clock::time_point::max());
    auto wake = [executor, weak = std::weak_ptr(timer)] {
      asio::post(executor, [weak] {
        if (auto t = weak.lock()) t->cancel();
      });
    };
    if (auto claim = try_claim(key, fingerprint, wake)) co_return std::move(*claim);
    // Woken when the first request finished or was abandoned; then ask again.
    boost::system::error_code ec;
    co_await timer->async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
}

void IdempotencyStore::finish(const std::string& key, const HttpResponse& answer) {
  std::vector<std::function<void()>> waiters;
  {
    std::lock_guard lock(mutex_);
    auto found = entries_.find(key);
    if (found == entries_.end()) return;
    Entry& entry = found->second;
    entry.done = true;
    entry.status = answer.status;
    entry.body = answer.body;
    waiters = std::move(entry.waiters);
    persist_locked(key, entry);
  }
  for (auto& wake : waiters) wake();
}

void IdempotencyStore::abandon(const std::string& key) {
  std::vector<std::function<void()>> waiters;
  {
    std::lock_guard lock(mutex_);
    auto found = entries_.find(key);
    if (found == entries_.end() || found->second.done) return;
    waiters = std::move(found->second.waiters);
    entries_.erase(found);
    std::erase(order_, key);
  }
  for (auto& wake : waiters) wake();
}

void IdempotencyStore::drop_oldest_locked() {
  // A key whose first request still runs is kept; its waiters need it.
  for (auto it = order_.begin(); it != order_.end(); ++it) {
    auto found = entries_.find(*it);
    if (found != entries_.end() && found->second.done) {
      entries_.erase(found);
      order_.erase(it);
      return;
    }
  }
}
