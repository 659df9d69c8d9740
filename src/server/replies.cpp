// Building the answers.
#include "server/replies.h"

#include "base/log.h"

HttpResponse json_reply(unsigned status, const nlohmann::json& object) {
  HttpResponse response;
  response.status = status;
  response.headers.emplace_back("content-type", "application/json");
  // Printer names come from the system and may not be UTF-8; replace rather than throw.
  response.body = object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return response;
}

HttpResponse failure(unsigned status, std::string error) {
  return json_reply(status, nlohmann::json{{"error", std::move(error)}, {"success", false}});
}

HttpResponse fault_reply(std::string_view record, const std::string& description) {
  log_error(log_target::server, std::string(record) + description);
  return failure(500, "内部错误: " + description);
}

HttpResponse text_reply(unsigned status, std::string body) {
  HttpResponse response;
  response.status = status;
  response.headers.emplace_back("content-type", "text/plain; charset=utf-8");
  response.body = std::move(body);
  return response;
}

HttpResponse empty_reply(unsigned status, std::string_view allow) {
  HttpResponse response;
  response.status = status;
  if (!allow.empty()) response.headers.emplace_back("allow", std::string(allow));
  return response;
}

const HeaderList& cors_headers() {
  static const HeaderList headers{
      {"access-control-allow-origin", "*"},
      // Without it a page on another origin cannot read the job's id or see a replay.
      {"access-control-expose-headers", "x-job-id, x-job-state, idempotent-replayed, x-preview-truncated"},
      {"vary", "origin, access-control-request-method, access-control-request-headers"}};
  return headers;
}
