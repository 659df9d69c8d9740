// How a job reads in the answers: its JSON, and the answer of a print that waited for the
// paper.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "http/http_message.h"
#include "jobs/job_table.h"
#include "printer/print_outcome.h"

// Keys sorted: bytes, copies, id, message, printer, reasons, spooler_job, state, submitted.
nlohmann::json job_json(const JobRecord& record);

// The answer of a print that waited: completed is a success with `delivered` as its msg;
// failed, canceled and unknown give their end's text (server/job_texts.h); stopped, or not
// done in time, say that the job is still queued and must not be printed again. Every form
// carries the job.
HttpResponse waited_reply(const JobRecord& record, const std::string& delivered);

// The answer of a print that did not wait, as it always was: the outcome's text.
HttpResponse outcome_reply(const PrintOutcome& outcome);

// "x-job-id", and the header that lets a page on another origin read it.
void add_job_headers(HttpResponse& response, const std::string& id);
