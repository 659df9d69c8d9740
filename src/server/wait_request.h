// The headers by which a print or a reprint asks to be answered only once the paper is out.
#pragma once

#include <chrono>
#include <expected>
#include <optional>

#include "http/http_message.h"

struct WaitRequest {
  bool wait = false;
  std::chrono::milliseconds limit{15000};
  // When the request was read: the answer of a wait comes by `deadline()`, the print system's
  // waits on the way included.
  std::chrono::steady_clock::time_point asked = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point deadline() const { return asked + limit; }
};

// The time by which the print system's waits of a job must end: the wait's deadline, none
// for a job that does not wait (for a SpoolerDeadline on the job's thread).
std::optional<std::chrono::steady_clock::time_point> spooler_deadline(const WaitRequest& wait);

// "x-wait: completed" and "x-wait-ms" (1000 to 120000); other values are answered with 400.
std::expected<WaitRequest, HttpResponse> parse_wait_request(const HttpRequest& request);
