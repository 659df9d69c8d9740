// The thread's current decode scope.
#include "image/decode_share.h"

namespace {
thread_local DecodeShareScope* current_scope = nullptr;
}

DecodeShareScope::DecodeShareScope(DecodeGate gate) : gate_(std::move(gate)), outer_(current_scope) {
  current_scope = this;
}

DecodeShareScope::~DecodeShareScope() {
  current_scope = outer_;
  if (taken_ > 0 && gate_.give_back) gate_.give_back(taken_);
}

bool DecodeShareScope::take_for_decode(std::uint64_t bytes) {
  DecodeShareScope* scope = current_scope;
  if (scope == nullptr || !scope->gate_.take) return true;
  if (!scope->gate_.take(bytes)) {
    scope->refused_ = true;
    return false;
  }
  scope->taken_ += bytes;
  return true;
}
