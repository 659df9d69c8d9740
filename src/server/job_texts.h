// How a job reads to people: the cashier's text for its reasons and its end, and its times.
#pragma once

#include <chrono>
#include <string>

#include "printer/job_state.h"

// RFC 3339 in UTC with milliseconds: 2026-05-01T08:30:05.123Z.
std::string rfc3339_utc_ms(std::chrono::system_clock::time_point time);

// The text of the first reason the cashier can act on (缺纸, 卡纸 ...). Otherwise a job still
// queued reads 未响应, and one that ended the spooler's message.
std::string reason_text(const JobStatus& status);

// The whole answer for a job that ended other than completed, always in Chinese: canceled,
// failed with its reason (the spooler's own words after it when they are about this job),
// or unknown with why nobody can tell.
std::string ended_text(const JobStatus& status);
