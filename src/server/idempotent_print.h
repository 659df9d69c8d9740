// The key store as "/print" uses it: what makes two print requests the same, and the answers
// kept and given again.
#pragma once

#include <string>

#include "base/asio.h"
#include "http/http_message.h"
#include "idempotency/idempotency.h"
#include "server/server_context.h"

// What makes two requests the same: the body and the print headers (the printer name in
// either form, the paper width, the copies).
std::string request_fingerprint(const HttpRequest& request);

// What the store keeps of a first request's answer: its status, body and x-job-id.
IdempotencyStore::Answer kept_answer(const HttpResponse& response);

// A repeat's answer: the kept one, marked as replayed.
HttpResponse replayed_reply(const IdempotencyStore::Answer& answer);

// A repeat of a print whose dispatch began before the agent ended, with no word of how it
// went: a failure that tells to look at the printer; nothing is printed again.
HttpResponse unsure_reply(const IdempotencyStore::Dispatch& dispatch);

// A repeat of a print whose dispatch returned before the agent ended, its answer not stored:
// the spooler is asked about its job, and the answer built from what it says (or from the
// dispatch's outcome when no spooler followed it). A final answer is stored for later repeats.
asio::awaitable<HttpResponse> answer_recovered(ServerContext& context, IdempotencyStore& store,
                                               const std::string& key, IdempotencyStore::Dispatch dispatch);
