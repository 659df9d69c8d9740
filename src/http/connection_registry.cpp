// The connection cap.
#include "http/connection_registry.h"

// Caps connections with a list of raw entry pointers and a count, both guarded by one mutex.
// Joining at the cap drops the longest-idle member and posts its close to that member's executor.
// Destroying an entry unlists it, so the registry must outlive its entries.
ConnectionRegistry::Entry::~Entry() {
  if (registry) registry->leave(*this);
}

ConnectionRegistry::Membership ConnectionRegistry::join(asio::any_io_executor executor) {
  auto entry = std::make_shared<Entry>();
  entry->registry = this;
  entry->executor = executor;
  entry->idle_since = std::chrono::steady_clock::now();
  {
    std::lock_guard lock(mutex_);
    if (count_ >= cap_) {
      Entry* oldest = nullptr;
      for (Entry* member : members_)
        if (member->idle && (!oldest || member->idle_since < oldest->idle_since)) oldest = member;
      if (!oldest) {
        entry->registry = nullptr;
        return nullptr;
      }
      // Out of the count at once, so that the next newcomer finds another to close.
      members_.erase(oldest->position);
      // Makes the evicted entry's later leave() return early, rather than erase a stale iterator
      // and lower the count twice.
      oldest->listed = false;
      --count_;
      // The session may end meanwhile; it does so on the same executor, so the check holds.
      asio::post(oldest->executor, [weak = oldest->weak_from_this()] {
        if (auto member = weak.lock(); member && member->close) member->close();
      });
    }
    entry->position = members_.insert(members_.end(), entry.get());
    entry->listed = true;
    ++count_;
  }
  return entry;
}

void ConnectionRegistry::set_idle(Entry& entry, bool idle) {
  std::lock_guard lock(mutex_);
  // A repeated idle report keeps the earlier idle_since, so the connection doesn't lose its place
  // in the eviction order.
  if (entry.idle == idle) return;
  entry.idle = idle;
  if (idle) entry.idle_since = std::chrono::steady_clock::now();
}

void ConnectionRegistry::leave(Entry& entry) {
  std::lock_guard lock(mutex_);
  if (!entry.listed) return;
  members_.erase(entry.position);
  entry.listed = false;
  --count_;
}

std::size_t ConnectionRegistry::size() const {
  std::lock_guard lock(mutex_);
  return count_;
}

std::size_t ConnectionRegistry::busy_count() const {
  std::lock_guard lock(mutex_);
  std::size_t busy = 0;
  // Evicted entries are off the list, so one still closing isn't counted.
  for (const Entry* member : members_)
    if (!member->idle) ++busy;
  return busy;
}
