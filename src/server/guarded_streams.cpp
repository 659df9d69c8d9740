// The guarded streams, held weakly so that the reprint store alone decides how long they live.
#include "server/guarded_streams.h"

#include <algorithm>

void GuardedStreams::add(const std::shared_ptr<const Bytes>& stream) {
  std::lock_guard lock(mutex_);
  std::erase_if(streams_, [](const std::weak_ptr<const Bytes>& kept) { return kept.expired(); });
  streams_.push_back(stream);
}

bool GuardedStreams::holds(const std::shared_ptr<const Bytes>& stream) const {
  std::lock_guard lock(mutex_);
  std::erase_if(streams_, [](const std::weak_ptr<const Bytes>& kept) { return kept.expired(); });
  return std::any_of(streams_.begin(), streams_.end(),
                     [&](const std::weak_ptr<const Bytes>& kept) { return kept.lock() == stream; });
}
