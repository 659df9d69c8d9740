// For tests of threaded code: wait for a condition with a deadline, so a fault fails rather than hangs.
#pragma once

#include <chrono>
#include <thread>

// Polls `done` every millisecond; false once five seconds have passed without it.
template <class Pred>
bool eventually(Pred done) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}
