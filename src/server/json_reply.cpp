// Serialising the envelope.
#include "server/json_reply.h"

HttpResponse json_reply(unsigned status, const nlohmann::json& object) {
  HttpResponse response;
  response.status = status;
  response.headers.emplace_back("content-type", "application/json");
  // Printer names come from the system and may not be UTF-8; replace rather than throw.
  response.body = object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return response;
}

HttpResponse text_reply(unsigned status, std::string body) {
  HttpResponse response;
  response.status = status;
  response.headers.emplace_back("content-type", "text/plain; charset=utf-8");
  response.body = std::move(body);
  return response;
}
