// A time by which every wait on the print system made on this thread must end, so that a
// caller's own limit (a print that waits for its paper, a refresh of many jobs) holds whatever
// the print system does. CUPS's waits honour it; the Windows calls have no time-outs to bound.
#pragma once

#include <chrono>
#include <optional>

class SpoolerDeadline {
 public:
  // Nested deadlines: the earlier one holds. None sets no deadline of its own.
  explicit SpoolerDeadline(std::optional<std::chrono::steady_clock::time_point> until);
  ~SpoolerDeadline();
  SpoolerDeadline(const SpoolerDeadline&) = delete;
  SpoolerDeadline& operator=(const SpoolerDeadline&) = delete;

  // `wait` shortened to the time left on this thread (zero once it has passed).
  static std::chrono::milliseconds bound(std::chrono::milliseconds wait);

 private:
  std::optional<std::chrono::steady_clock::time_point> previous_;
};
