// The Windows spooler's status bits in the agent's terms (IPP keywords), by one table each for
// printers and jobs: portable, so the mapping is tested on every build.
#pragma once

#include <cstdint>
#include <optional>

#include "printer/job_state.h"

// Bits of PRINTER_INFO_2's Status and Attributes, and of JOB_INFO_2's Status (winspool.h).
namespace winspool_bits {
inline constexpr std::uint32_t PRINTER_PAUSED = 0x1;
inline constexpr std::uint32_t PRINTER_ERROR = 0x2;
inline constexpr std::uint32_t PRINTER_PAPER_JAM = 0x8;
inline constexpr std::uint32_t PRINTER_PAPER_OUT = 0x10;
inline constexpr std::uint32_t PRINTER_MANUAL_FEED = 0x20;
inline constexpr std::uint32_t PRINTER_PAPER_PROBLEM = 0x40;
inline constexpr std::uint32_t PRINTER_OFFLINE = 0x80;
inline constexpr std::uint32_t PRINTER_IO_ACTIVE = 0x100;
inline constexpr std::uint32_t PRINTER_BUSY = 0x200;
inline constexpr std::uint32_t PRINTER_PRINTING = 0x400;
inline constexpr std::uint32_t PRINTER_OUTPUT_BIN_FULL = 0x800;
inline constexpr std::uint32_t PRINTER_NOT_AVAILABLE = 0x1000;
inline constexpr std::uint32_t PRINTER_PROCESSING = 0x4000;
inline constexpr std::uint32_t PRINTER_TONER_LOW = 0x20000;
inline constexpr std::uint32_t PRINTER_NO_TONER = 0x40000;
inline constexpr std::uint32_t PRINTER_USER_INTERVENTION = 0x100000;
inline constexpr std::uint32_t PRINTER_OUT_OF_MEMORY = 0x200000;
inline constexpr std::uint32_t PRINTER_DOOR_OPEN = 0x400000;
inline constexpr std::uint32_t PRINTER_SERVER_UNKNOWN = 0x800000;
inline constexpr std::uint32_t ATTRIBUTE_WORK_OFFLINE = 0x400;

inline constexpr std::uint32_t JOB_PAUSED = 0x1;
inline constexpr std::uint32_t JOB_ERROR = 0x2;
inline constexpr std::uint32_t JOB_DELETING = 0x4;
inline constexpr std::uint32_t JOB_SPOOLING = 0x8;
inline constexpr std::uint32_t JOB_PRINTING = 0x10;
inline constexpr std::uint32_t JOB_OFFLINE = 0x20;
inline constexpr std::uint32_t JOB_PAPEROUT = 0x40;
inline constexpr std::uint32_t JOB_PRINTED = 0x80;
inline constexpr std::uint32_t JOB_DELETED = 0x100;
inline constexpr std::uint32_t JOB_BLOCKED_DEVQ = 0x200;
inline constexpr std::uint32_t JOB_USER_INTERVENTION = 0x400;
inline constexpr std::uint32_t JOB_RESTART = 0x800;
inline constexpr std::uint32_t JOB_COMPLETE = 0x1000;
inline constexpr std::uint32_t JOB_RETAINED = 0x2000;
inline constexpr std::uint32_t JOB_RENDERING_LOCALLY = 0x4000;
}  // namespace winspool_bits

// State (idle, printing, stopped) and reasons of a printer; `name` is left to the caller.
PrinterStatus printer_status_from_windows(std::uint32_t status, std::uint32_t attributes);

// A job's state from its bits and its printer's. `job_status` none: the job has left the
// queue: completed when it was last seen printing with no reason against it, else unknown.
JobStatus job_status_from_windows(std::optional<std::uint32_t> job_status, std::uint32_t printer_status,
                                  std::uint32_t printer_attributes, const JobStatus& last);
