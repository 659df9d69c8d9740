// The key store as "/print" uses it: what makes two print requests the same, and the answers
// kept and given again.
#pragma once

#include <string>

#include "http/http_message.h"
#include "idempotency/idempotency.h"

// What makes two requests the same: the body and the print headers (the printer name in
// either form, the paper width, the copies).
std::string request_fingerprint(const HttpRequest& request);

// What the store keeps of a first request's answer: its status, body and x-job-id.
IdempotencyStore::Answer kept_answer(const HttpResponse& response);

// A repeat's answer: the kept one, marked as replayed.
HttpResponse replayed_reply(const IdempotencyStore::Answer& answer);
