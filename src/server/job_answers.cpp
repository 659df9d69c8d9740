// Job JSON and the waited answers.
#include "server/job_answers.h"

#include <string_view>

#include "base/log.h"
#include "server/job_texts.h"
#include "server/replies.h"

namespace {

using nlohmann::json;

constexpr std::string_view QUEUED_PREFIX = "打印机";
constexpr std::string_view QUEUED_SUFFIX = "，任务仍在队列中，恢复后会自动打印，请勿重复打印";

}  // namespace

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

HttpResponse waited_reply(const JobRecord& record, const std::string& delivered) {
  const JobState state = record.status.state;
  json body{{"job", job_json(record)}};
  if (state == JobState::Completed) {
    log_info(log_target::server, "→ 打印完成: " + delivered);
    body["msg"] = delivered;
    body["success"] = true;
    return json_reply(200, body);
  }
  const std::string error = is_final(state) ? ended_text(record.status)
                                            : std::string(QUEUED_PREFIX) + reason_text(record.status) +
                                                  std::string(QUEUED_SUFFIX);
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
