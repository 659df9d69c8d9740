// Fingerprints of print requests and the answers kept for their repeats.
#include "server/idempotent_print.h"

#include <string_view>

#include "base/sha256.h"
#include "server/receipt_headers.h"

std::string request_fingerprint(const HttpRequest& request) {
  Sha256 hash;
  for (std::string_view name : {"x-printer-name", "x-printer-name-utf8", "x-paper-width", "x-copies"}) {
    auto value = request.header(name);
    // Absent and empty differ: an empty printer name chooses automatically.
    hash.update(value ? "1" : "0");
    std::string length = std::to_string(value ? value->size() : 0) + ":";
    hash.update(length);
    if (value) hash.update(*value);
  }
  // The later headers count only when sent, so that older requests keep their fingerprints.
  if (is_raw_body(request)) hash.update("raw;");
  for (std::string_view name : {"x-cash-drawer", "x-cut", "x-text-encoding"}) {
    auto value = request.header(name);
    if (!value) continue;
    std::string field = std::string(name) + "=" + std::to_string(value->size()) + ":";
    hash.update(field);
    hash.update(*value);
  }
  hash.update(request.body);
  return hash.hex_digest();
}

IdempotencyStore::Answer kept_answer(const HttpResponse& response) {
  for (const auto& [name, value] : response.headers)
    if (name == "x-job-id") return {response.status, response.body, value};
  return {response.status, response.body, {}};
}

HttpResponse replayed_reply(const IdempotencyStore::Answer& answer) {
  HttpResponse response;
  response.status = answer.status;
  response.headers.emplace_back("content-type", "application/json");
  response.headers.emplace_back("idempotent-replayed", "true");
  // A client that lost the first answer still learns which job its print made.
  if (!answer.job_id.empty()) response.headers.emplace_back("x-job-id", answer.job_id);
  response.body = answer.body;
  return response;
}
