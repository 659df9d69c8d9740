// The print jobs of this run: every print that got as far as a stream, its state as the
// spooler last told it, and the streams of the latest few for a reprint. Streams stay in
// memory only, never on disk: receipts hold customer data.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "printer/job_state.h"
#include "printer/print_outcome.h"

struct JobRecord {
  std::string id;
  std::string printer;
  std::string origin;  // the web page's origin that sent it; empty for a program on the till
  std::uint32_t copies = 1;
  std::size_t bytes = 0;
  std::chrono::system_clock::time_point submitted;
  std::optional<SpoolerJobId> spooler_job;
  JobStatus status;
  std::chrono::steady_clock::time_point asked{};  // when the spooler was last asked
  bool reported = false;                          // its INFO record is written
};

struct JobTableLimits {
  std::size_t history = 200;                    // records kept, the oldest dropped first
  std::size_t streams = 50;                     // streams kept for a reprint
  std::size_t stream_bytes = 64 * 1024 * 1024;  // all kept streams together
};

// Opaque, and unique also across restarts: the time in milliseconds and 32 random bits.
std::string new_job_id();

class JobTable {
 public:
  explicit JobTable(JobTableLimits limits = {}) : limits_(limits) {}

  // A job whose stream goes to `printer` now: state sending. Returns its id.
  std::string open(std::string printer, std::uint32_t copies, std::shared_ptr<const Bytes> stream,
                   std::string origin = {});
  // The dispatch's end: pending at the spooler, unknown where nothing can follow it (or the
  // spooler did not confirm it), or failed.
  void settle(const std::string& id, const PrintOutcome& outcome);
  // What the spooler said now; a job that ends other than completed is logged once.
  void update(const std::string& id, JobStatus status);
  // A wait that ended without the job completed: logged once, as a job ended badly is.
  void report_unfinished(const std::string& id);

  std::optional<JobRecord> find(const std::string& id) const;
  // Newest first.
  std::vector<JobRecord> recent() const;
  // Null when the job is unknown or its stream was dropped.
  std::shared_ptr<const Bytes> stream(const std::string& id) const;

  // The jobs among `ids` (all when empty) that the spooler should be asked about now: not
  // final, with a spooler job, last asked at least `interval` ago. They count as asked.
  std::vector<JobRecord> take_due(const std::vector<std::string>& ids, std::chrono::steady_clock::duration interval);

 private:
  JobRecord* find_locked(const std::string& id);
  void report_locked(JobRecord& record);
  void drop_streams_locked();

  JobTableLimits limits_;
  mutable std::mutex mutex_;
  std::deque<JobRecord> records_;  // oldest first
  // A reprint shares its job's stream: one entry for both, counted once, and newest again.
  struct KeptStream {
    std::vector<std::string> ids;
    std::shared_ptr<const Bytes> bytes;
  };
  void keep_stream_locked(const std::string& id, std::shared_ptr<const Bytes> stream);
  std::deque<KeptStream> streams_;  // least recently used first
  std::size_t stream_total_ = 0;
};
