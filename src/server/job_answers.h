// How a job reads in the answers: its JSON, the cashier's texts for its reasons, and the
// answer of a print that waited for the paper.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "http/http_message.h"
#include "server/job_table.h"

// Keys sorted: bytes, copies, id, message, printer, reasons, spooler_job, state, submitted.
nlohmann::json job_json(const JobRecord& record);

// RFC 3339 in UTC with milliseconds: 2026-05-01T08:30:05.123Z.
std::string rfc3339_utc_ms(std::chrono::system_clock::time_point time);

// The text of the first reason the cashier can act on (缺纸, 卡纸 ...). Otherwise a job still
// queued reads 未响应, and one that ended the spooler's message.
std::string reason_text(const JobStatus& status);

// The answer of a print that waited: completed is a success with `delivered` as its msg;
// failed and canceled say 打印失败; stopped, or not done in time, say that the job is still
// queued and must not be printed again. Every form carries the job.
HttpResponse waited_reply(const JobRecord& record, const std::string& delivered);

// The answer of a print that did not wait, as it always was: the outcome's text.
HttpResponse outcome_reply(const PrintOutcome& outcome);

// "x-job-id", and the header that lets a page on another origin read it.
void add_job_headers(HttpResponse& response, const std::string& id);
