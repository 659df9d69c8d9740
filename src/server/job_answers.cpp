// Job JSON, reason texts and the waited answers.
#include "server/job_answers.h"

#include "base/utc_time.h"

#include <array>
#include <string_view>

#include "base/log.h"
#include "server/replies.h"

namespace {

using nlohmann::json;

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
constexpr std::string_view FAILED_PREFIX = "打印失败：";
constexpr std::string_view QUEUED_PREFIX = "打印机";
constexpr std::string_view QUEUED_SUFFIX = "，任务仍在队列中，恢复后会自动打印，请勿重复打印";

// IPP appends a severity to printer reasons: media-empty-error, offline-report.
std::string_view without_severity(std::string_view keyword) {
  for (std::string_view suffix : {"-error", "-warning", "-report"})
    if (keyword.size() > suffix.size() && keyword.ends_with(suffix))
      return keyword.substr(0, keyword.size() - suffix.size());
  return keyword;
}

}  // namespace

std::string rfc3339_utc_ms(std::chrono::system_clock::time_point time) { return format_utc_time(time, 3); }

json job_json(const JobRecord& record) {
  json reasons = json::array();
  for (const auto& reason : record.status.reasons) reasons.push_back(reason);
  return json{{"bytes", record.bytes},
              {"copies", record.copies},
              {"id", record.id},
              {"message", record.status.message},
              {"printer", record.printer},
              {"reasons", std::move(reasons)},
              {"spooler_job", record.spooler_job ? json(*record.spooler_job) : json(nullptr)},
              {"state", job_state_keyword(record.status.state)},
              {"submitted", rfc3339_utc_ms(record.submitted)}};
}

std::string reason_text(const JobStatus& status) {
  for (const auto& reason : status.reasons) {
    std::string_view keyword = without_severity(reason);
    for (const auto& known : REASON_TEXTS)
      if (keyword == known.keyword) return std::string(known.text);
  }
  if (is_final(status.state) && !status.message.empty()) return status.message;
  return std::string(NO_ANSWER);
}

HttpResponse waited_reply(const JobRecord& record, const std::string& delivered) {
  const JobState state = record.status.state;
  json body{{"job", job_json(record)}};
  if (state == JobState::Completed) {
    log_info(log_target::server, "→ 打印完成: " + delivered);
    body["msg"] = delivered;
    body["success"] = true;
    return json_reply(200, body);
  }
  const bool ended = state == JobState::Failed || state == JobState::Canceled;
  const std::string reason = reason_text(record.status);
  const std::string error = ended ? std::string(FAILED_PREFIX) + reason
                                  : std::string(QUEUED_PREFIX) + reason + std::string(QUEUED_SUFFIX);
  log_error(log_target::server, "→ 打印未完成: " + error);
  body["error"] = error;
  body["success"] = false;
  return json_reply(200, body);
}

HttpResponse outcome_reply(const PrintOutcome& outcome) {
  if (outcome.success) {
    log_info(log_target::server, "→ 打印成功: " + outcome.text);
    return json_reply(200, json{{"msg", outcome.text}, {"success", true}});
  }
  log_error(log_target::server, "→ 打印失败: " + outcome.text);
  return failure(200, outcome.text);
}

void add_job_headers(HttpResponse& response, const std::string& id) { response.headers.emplace_back("x-job-id", id); }
