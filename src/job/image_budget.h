// The one decoding budget that every print job's logo shares, so that many large images at
// once cost no more memory than the budget.
#pragma once

#include <string_view>

#include "image/decode_share.h"

// A job whose logo could not get its share in time fails with this text.
inline constexpr std::string_view IMAGE_BUDGET_TEXT = "图片解码内存繁忙，请稍后重试";

// The process's gate: KIV_IMAGE_BUDGET_MIB (512) shared, each decode waiting up to
// KIV_IMAGE_WAIT_MS (10000) for its share. A decode larger than the whole budget runs alone.
DecodeGate image_decode_gate();
