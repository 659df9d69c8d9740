// The one decoding budget that every print job's logo shares, so that many large images at
// once cost no more memory than the budget.
#pragma once

#include <chrono>
#include <cstddef>
#include <string_view>

#include "async/quota.h"
#include "image/decode_share.h"

// A job whose logo could not get its share in time fails with this text.
inline constexpr std::string_view IMAGE_BUDGET_TEXT = "图片解码内存繁忙，请稍后重试";

// The agent reads them from KIV_IMAGE_BUDGET_MIB and KIV_IMAGE_WAIT_MS with its other limits.
struct ImageLimits {
  std::size_t budget = std::size_t{512} << 20;                // decoding memory of all jobs at once
  std::chrono::milliseconds wait = std::chrono::seconds(10);  // how long one decode waits for its share
};

class ImageBudget {
 public:
  explicit ImageBudget(const ImageLimits& limits = {}) : quota_(limits.budget), wait_(limits.wait) {}

  // One job's gate: each decode waits up to the limits' wait for its share, and a decode
  // larger than the whole budget runs alone. The job's shares go back when its scope ends.
  DecodeGate gate();

 private:
  Quota quota_;
  std::chrono::milliseconds wait_;
};
