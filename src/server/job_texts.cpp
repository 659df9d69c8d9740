// The reason texts and the job's time stamp.
#include "server/job_texts.h"

#include <array>
#include <string_view>

#include "base/utc_time.h"

namespace {

struct ReasonText {
  std::string_view keyword;  // IPP's, without the -error, -warning or -report ending
  std::string_view text;
};

constexpr std::array<ReasonText, 7> REASON_TEXTS{{
    {"media-empty", "缺纸"},
    {"media-jam", "卡纸"},
    {"door-open", "纸仓盖未关"},
    {"offline", "离线"},
    {"connecting-to-device", "离线"},
    {"shutdown", "离线"},
    {"paused", "已暂停"},
}};

constexpr std::string_view NO_ANSWER = "未响应";

// IPP appends a severity to printer reasons: media-empty-error, offline-report.
std::string_view without_severity(std::string_view keyword) {
  for (std::string_view suffix : {"-error", "-warning", "-report"})
    if (keyword.size() > suffix.size() && keyword.ends_with(suffix))
      return keyword.substr(0, keyword.size() - suffix.size());
  return keyword;
}

}  // namespace

std::string rfc3339_utc_ms(std::chrono::system_clock::time_point time) { return format_utc_time(time, 3); }

std::string reason_text(const JobStatus& status) {
  for (const auto& reason : status.reasons) {
    std::string_view keyword = without_severity(reason);
    for (const auto& known : REASON_TEXTS)
      if (keyword == known.keyword) return std::string(known.text);
  }
  if (is_final(status.state) && !status.message.empty()) return status.message;
  return std::string(NO_ANSWER);
}
