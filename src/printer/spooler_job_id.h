// The print system's own number for a queued job, apart from the calls that give it.
#pragma once

#include <cstdint>

// CUPS job-id, Windows spooler JobId.
using SpoolerJobId = std::uint32_t;
