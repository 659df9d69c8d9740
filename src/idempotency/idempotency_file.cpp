// The key store's file beside the configuration: a journal of JSON lines, one per answered key
// ({"k": key, "f": fingerprint, "t": seconds since 1970, "s": status, "b": answer body, and
// "j": the job's id when the answer made a job).
#include <nlohmann/json.hpp>

#include "base/log.h"
#include "idempotency/idempotency.h"

namespace {

using nlohmann::json;
using Clock = std::chrono::system_clock;

constexpr std::size_t MAX_FILE_BYTES = 64u << 20;

std::string line_of(const std::string& key, const std::string& fingerprint, Clock::time_point created,
                    const IdempotencyStore::Answer& answer) {
  long long t = std::chrono::duration_cast<std::chrono::seconds>(created.time_since_epoch()).count();
  json line{{"k", key}, {"f", fingerprint}, {"t", t}, {"s", answer.status}, {"b", answer.body}};
  if (!answer.job_id.empty()) line["j"] = answer.job_id;
  return line.dump() + "\n";
}

}  // namespace

void IdempotencyStore::load() {
  auto text = read_regular_file(file_, MAX_FILE_BYTES);
  if (!text) return;  // no file yet
  std::map<std::string, Entry> loaded;
  std::deque<std::string> order;
  std::size_t lines = 0;
  try {
    std::size_t start = 0;
    while (start < text->size()) {
      std::size_t end = text->find('\n', start);
      if (end == std::string::npos) end = text->size();
      std::string_view line(text->data() + start, end - start);
      start = end + 1;
      if (line.empty()) continue;
      ++lines;
      json record = json::parse(line);
      Entry entry;
      entry.fingerprint = record.at("f").get<std::string>();
      entry.created = Clock::time_point(std::chrono::seconds(record.at("t").get<long long>()));
      entry.done = true;
      entry.answer.status = record.at("s").get<unsigned>();
      entry.answer.body = record.at("b").get<std::string>();
      entry.answer.job_id = record.value("j", std::string());
      if (now_() - entry.created > IDEMPOTENCY_LIFETIME) continue;
      std::string key = record.at("k").get<std::string>();
      if (loaded.insert_or_assign(key, std::move(entry)).second) order.push_back(key);
    }
  } catch (const std::exception& e) {
    log_warn(log_target::server, std::string("幂等记录读取失败: ") + e.what() + ", 已忽略");
    loaded.clear();
    order.clear();
  }
  while (order.size() > MAX_IDEMPOTENCY_KEYS) {
    loaded.erase(order.front());
    order.pop_front();
  }
  entries_ = std::move(loaded);
  order_ = std::move(order);
  journal_lines_ = lines;
  // A broken or stale journal is rewritten from what was kept.
  std::lock_guard lock(mutex_);
  if (journal_lines_ != entries_.size()) compact_locked();
}

void IdempotencyStore::persist_locked(const std::string& key, const Entry& entry) {
  if (file_.empty()) return;
  if (journal_lines_ >= 2 * MAX_IDEMPOTENCY_KEYS) {
    compact_locked();
    return;
  }
  if (!journal_) {
    std::error_code ec;
    std::filesystem::create_directories(file_.parent_path(), ec);
    auto opened = open_append_shared(file_);
    if (!opened) {
      log_warn(log_target::server, "幂等记录保存失败: " + opened.error().description);
      return;
    }
    journal_ = std::move(*opened);
  }
  const std::string line = line_of(key, entry.fingerprint, entry.created, entry.answer);
  if (auto written = journal_->write(line); !written)
    log_warn(log_target::server, "幂等记录保存失败: " + written.error().description);
  ++journal_lines_;
}

// Writes the answered keys afresh (oldest first) and swaps the new file in.
void IdempotencyStore::compact_locked() {
  std::string text;
  std::size_t lines = 0;
  for (const auto& key : order_) {
    auto found = entries_.find(key);
    if (found == entries_.end() || !found->second.done) continue;
    const Entry& e = found->second;
    text += line_of(key, e.fingerprint, e.created, e.answer);
    ++lines;
  }
  auto temporary = file_;
  temporary += ".new";
  std::error_code ec;
  std::filesystem::create_directories(file_.parent_path(), ec);
  if (auto written = write_whole_file(temporary, text); !written) {
    log_warn(log_target::server, "幂等记录保存失败: " + written.error().description);
    return;
  }
  journal_.reset();
  std::filesystem::rename(temporary, file_, ec);
  if (ec) log_warn(log_target::server, "幂等记录保存失败: " + ec.message());
  journal_lines_ = lines;
}
