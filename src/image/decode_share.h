// Decoding memory shared by every thread: a thread that decodes inside a DecodeShareScope asks
// the scope's gate for each decode's memory first, and the scope gives it all back at its end.
// Without a scope (tools, tests) decodes take nothing. Kept free of <expected> for the fuzz target.
#pragma once

#include <cstdint>
#include <functional>

struct DecodeGate {
  // Waits as the gate sees fit; false when `bytes` cannot be had.
  std::function<bool(std::uint64_t bytes)> take;
  std::function<void(std::uint64_t bytes)> give_back;
};

class DecodeShareScope {
 public:
  explicit DecodeShareScope(DecodeGate gate);
  ~DecodeShareScope();
  DecodeShareScope(const DecodeShareScope&) = delete;
  DecodeShareScope& operator=(const DecodeShareScope&) = delete;

  // A decode of this scope was refused its memory.
  bool refused() const { return refused_; }
  // Memory taken so far (still held).
  std::uint64_t taken() const { return taken_; }

  // Asks the innermost scope of this thread for `bytes`; true without a scope.
  static bool take_for_decode(std::uint64_t bytes);

 private:
  DecodeGate gate_;
  DecodeShareScope* outer_;
  std::uint64_t taken_ = 0;
  bool refused_ = false;
};
