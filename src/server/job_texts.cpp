// The reason texts, the texts of a job's end and the job's time stamp.
#include "server/job_texts.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "base/utc_time.h"

namespace {

struct ReasonText {
  std::string_view keyword;  // IPP's, without the -error, -warning or -report ending
  std::string_view text;
};

constexpr std::array<ReasonText, 8> REASON_TEXTS{{
    {"media-empty", "缺纸"},
    {"media-needed", "缺纸"},
    {"media-jam", "卡纸"},
    {"door-open", "纸仓盖未关"},
    {"offline", "离线"},
    {"connecting-to-device", "离线"},
    {"shutdown", "离线"},
    {"paused", "已暂停"},
}};

// The agent's own reasons for a job it can no longer follow (printer/job_state.h).
constexpr std::array<ReasonText, 2> UNKNOWN_TEXTS{{
    {LEFT_QUEUE_UNSEEN, "任务已离开队列，无法确认是否打印"},
    {NOT_FOLLOWED, "任务已送出，但无法跟踪，无法确认是否打印，请先查看打印机再决定是否重打"},
}};

constexpr std::string_view NO_ANSWER = "未响应";
constexpr std::string_view FAILED_PREFIX = "打印失败：";
constexpr std::string_view CANCELED = "打印任务已被取消";
constexpr std::string_view QUEUE_GONE = "打印机已被删除，任务未打印";
constexpr std::string_view ABORTED = "打印系统中止了任务";
constexpr std::string_view CANNOT_TELL = "无法确认是否打印，请先查看打印机再决定是否重打";

// IPP appends a severity to printer reasons: media-empty-error, offline-report.
std::string_view without_severity(std::string_view keyword) {
  for (std::string_view suffix : {"-error", "-warning", "-report"})
    if (keyword.size() > suffix.size() && keyword.ends_with(suffix))
      return keyword.substr(0, keyword.size() - suffix.size());
  return keyword;
}

bool has_reason(const JobStatus& status, std::string_view keyword) {
  return std::find(status.reasons.begin(), status.reasons.end(), keyword) != status.reasons.end();
}

// The cashier's text of the first reason found in `table`, or empty.
template <std::size_t N>
std::string_view first_known(const JobStatus& status, const std::array<ReasonText, N>& table) {
  for (const auto& reason : status.reasons) {
    std::string_view keyword = without_severity(reason);
    for (const auto& known : table)
      if (keyword == known.keyword) return known.text;
  }
  return {};
}

}  // namespace

std::string rfc3339_utc_ms(std::chrono::system_clock::time_point time) { return format_utc_time(time, 3); }

std::string reason_text(const JobStatus& status) {
  if (auto known = first_known(status, REASON_TEXTS); !known.empty()) return std::string(known);
  if (is_final(status.state) && !status.message.empty()) return status.message;
  return std::string(NO_ANSWER);
}

std::string ended_text(const JobStatus& status) {
  switch (status.state) {
    case JobState::Canceled:
      return std::string(has_reason(status, QUEUE_DELETED) ? QUEUE_GONE : CANCELED);
    case JobState::Unknown:
      if (auto known = first_known(status, UNKNOWN_TEXTS); !known.empty()) return std::string(known);
      return status.message.empty() ? std::string(CANNOT_TELL) : status.message;
    default: break;
  }
  std::string text(FAILED_PREFIX);
  if (auto known = first_known(status, REASON_TEXTS); !known.empty()) {
    text += known;
    if (!status.message.empty()) text += " (" + status.message + ")";
  } else {
    text += status.message.empty() ? std::string(ABORTED) : status.message;
  }
  return text;
}
