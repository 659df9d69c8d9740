// The job table: records, kept streams and the one INFO record per job that ended badly.
#include "jobs/job_table.h"

#include <algorithm>
#include <cstdio>
#include <random>

#include "base/log.h"

namespace {

// Several threads open jobs at once; each draw is under the lock.
std::uint32_t random_word() {
  static std::mutex mutex;
  static std::mt19937 engine = [] {
    std::random_device device;
    std::seed_seq seed{device(), device(), device(),
                       static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count())};
    return std::mt19937(seed);
  }();
  std::lock_guard lock(mutex);
  return static_cast<std::uint32_t>(engine());
}

std::string joined(const std::vector<std::string>& words) {
  std::string out;
  for (const auto& word : words) out += (out.empty() ? "" : ",") + word;
  return out.empty() ? "-" : out;
}

}  // namespace

std::string new_job_id() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch());
  char text[32];
  std::snprintf(text, sizeof text, "%011llx%08x", static_cast<unsigned long long>(ms.count()), random_word());
  return text;
}

std::string JobTable::open(std::string printer, std::uint32_t copies, std::shared_ptr<const Bytes> stream,
                           std::string origin) {
  JobRecord record;
  record.id = new_job_id();
  record.printer = std::move(printer);
  record.origin = std::move(origin);
  record.copies = copies;
  record.bytes = stream ? stream->size() : 0;
  record.submitted = std::chrono::system_clock::now();
  std::lock_guard lock(mutex_);
  records_.push_back(record);
  while (records_.size() > limits_.history) records_.pop_front();
  if (stream) keep_stream_locked(record.id, std::move(stream));
  return record.id;
}

void JobTable::keep_stream_locked(const std::string& id, std::shared_ptr<const Bytes> stream) {
  auto same = std::find_if(streams_.begin(), streams_.end(), [&](const KeptStream& k) { return k.bytes == stream; });
  KeptStream kept{{}, stream};
  if (same != streams_.end()) {
    kept = std::move(*same);
    streams_.erase(same);
  } else if (stream->size() <= limits_.stream_bytes) {
    stream_total_ += stream->size();
  } else {
    return;
  }
  kept.ids.push_back(id);
  streams_.push_back(std::move(kept));
  drop_streams_locked();
}

void JobTable::settle(const std::string& id, const PrintOutcome& outcome) {
  std::lock_guard lock(mutex_);
  JobRecord* record = find_locked(id);
  if (record == nullptr) return;
  record->spooler_job = outcome.spooler_job;
  if (!outcome.success) {
    const JobState state = outcome.unconfirmed ? JobState::Unknown : JobState::Failed;
    record->status = JobStatus{state, {}, outcome.text};
    report_locked(*record);
  } else if (outcome.spooler_job) {
    record->status = JobStatus{JobState::Pending, {}, {}};
  } else {
    // A share or a copy took all of it, and nothing can be asked about it afterwards.
    record->status = JobStatus{JobState::Unknown, {std::string(NOT_FOLLOWED)}, {}};
  }
}

void JobTable::update(const std::string& id, JobStatus status) {
  std::lock_guard lock(mutex_);
  JobRecord* record = find_locked(id);
  // A final state stays: a late answer must not bring a job back.
  if (record == nullptr || is_final(record->status.state)) return;
  record->status = std::move(status);
  if (is_final(record->status.state) && record->status.state != JobState::Completed) report_locked(*record);
}

void JobTable::report_unfinished(const std::string& id) {
  std::lock_guard lock(mutex_);
  if (JobRecord* record = find_locked(id); record != nullptr && record->status.state != JobState::Completed)
    report_locked(*record);
}

std::optional<JobRecord> JobTable::find(const std::string& id) const {
  std::lock_guard lock(mutex_);
  auto it = std::find_if(records_.begin(), records_.end(), [&](const JobRecord& r) { return r.id == id; });
  if (it == records_.end()) return std::nullopt;
  return *it;
}

std::vector<JobRecord> JobTable::recent() const {
  std::lock_guard lock(mutex_);
  return std::vector<JobRecord>(records_.rbegin(), records_.rend());
}

std::shared_ptr<const Bytes> JobTable::stream(const std::string& id) const {
  std::lock_guard lock(mutex_);
  for (const auto& kept : streams_)
    if (std::find(kept.ids.begin(), kept.ids.end(), id) != kept.ids.end()) return kept.bytes;
  return nullptr;
}

std::vector<JobRecord> JobTable::take_due(const std::vector<std::string>& ids,
                                          std::chrono::steady_clock::duration interval) {
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard lock(mutex_);
  std::vector<JobRecord> due;
  for (auto& record : records_) {
    if (is_final(record.status.state) || !record.spooler_job || now - record.asked < interval) continue;
    if (!ids.empty() && std::find(ids.begin(), ids.end(), record.id) == ids.end()) continue;
    record.asked = now;
    due.push_back(record);
  }
  return due;
}

JobRecord* JobTable::find_locked(const std::string& id) {
  // Recent jobs are asked about most: search from the newest.
  auto it = std::find_if(records_.rbegin(), records_.rend(), [&](const JobRecord& r) { return r.id == id; });
  return it == records_.rend() ? nullptr : &*it;
}

void JobTable::report_locked(JobRecord& record) {
  if (record.reported) return;
  record.reported = true;
  log_info(log_target::server, "打印任务未完成: id=" + record.id + ", printer=" + record.printer + ", state=" +
                                   std::string(job_state_keyword(record.status.state)) +
                                   ", reasons=" + joined(record.status.reasons));
}

void JobTable::drop_streams_locked() {
  while (!streams_.empty() && (streams_.size() > limits_.streams || stream_total_ > limits_.stream_bytes)) {
    stream_total_ -= streams_.front().bytes->size();
    streams_.pop_front();
  }
}
