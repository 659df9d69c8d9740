// The streams of raw and drawer jobs, which a web page's origin may not send again as reprints.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "base/bytes.h"

class GuardedStreams {
 public:
  // Kept while the job records keep the stream; a stream they let go of is forgotten.
  void add(const std::shared_ptr<const Bytes>& stream);
  bool holds(const std::shared_ptr<const Bytes>& stream) const;

 private:
  mutable std::mutex mutex_;
  mutable std::vector<std::weak_ptr<const Bytes>> streams_;
};
