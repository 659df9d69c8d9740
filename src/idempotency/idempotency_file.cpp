// The key store's file beside the configuration: a journal of JSON lines. Each line holds
// {"k": key, "f": fingerprint, "t": seconds since 1970} and either the answer ("s": status,
// "b": body, "j": the job's id when the answer made a job) or the dispatch so far ("d": job
// id "i", printer "p", copies "n", submitted "u" in milliseconds, and once it returned "r",
// its success "ok", text "m" and spooler job "sj"). A key's later line takes the place of its
// earlier ones.
#include <nlohmann/json.hpp>

#include <tuple>

#include "base/log.h"
#include "idempotency/idempotency.h"

namespace {

using nlohmann::json;
using Clock = std::chrono::system_clock;

constexpr std::size_t MAX_FILE_BYTES = 64u << 20;

template <class Duration>
long long count_of(Clock::time_point at) {
  return std::chrono::duration_cast<Duration>(at.time_since_epoch()).count();
}

json dispatch_json(const IdempotencyStore::Dispatch& d) {
  json out{{"i", d.job_id}, {"p", d.printer}, {"n", d.copies}, {"u", count_of<std::chrono::milliseconds>(d.submitted)}};
  if (d.returned) {
    out["r"] = true;
    out["ok"] = d.success;
    out["m"] = d.text;
    if (d.spooler_job) out["sj"] = *d.spooler_job;
  }
  return out;
}

IdempotencyStore::Dispatch dispatch_of(const json& d) {
  IdempotencyStore::Dispatch out;
  out.job_id = d.at("i").get<std::string>();
  out.printer = d.at("p").get<std::string>();
  out.copies = d.at("n").get<std::uint32_t>();
  out.submitted = Clock::time_point(std::chrono::milliseconds(d.at("u").get<long long>()));
  out.returned = d.value("r", false);
  if (out.returned) {
    out.success = d.at("ok").get<bool>();
    out.text = d.at("m").get<std::string>();
    if (d.contains("sj")) out.spooler_job = d.at("sj").get<SpoolerJobId>();
  }
  return out;
}

std::string line_of(const std::string& key, const std::string& fingerprint, Clock::time_point created,
                    bool done, const IdempotencyStore::Answer& answer, const IdempotencyStore::Dispatch& dispatch) {
  json line{{"k", key}, {"f", fingerprint}, {"t", count_of<std::chrono::seconds>(created)}};
  if (done) {
    line["s"] = answer.status;
    line["b"] = answer.body;
    if (!answer.job_id.empty()) line["j"] = answer.job_id;
  } else {
    line["d"] = dispatch_json(dispatch);
  }
  return line.dump() + "\n";
}

}  // namespace

void IdempotencyStore::read_line(std::string_view line, std::map<std::string, Entry>& loaded,
                                 std::deque<std::string>& order) {
  json record = json::parse(line);
  Entry entry;
  entry.fingerprint = record.at("f").get<std::string>();
  entry.created = Clock::time_point(std::chrono::seconds(record.at("t").get<long long>()));
  if (record.contains("d")) {
    entry.dispatched = true;
    entry.dispatch = dispatch_of(record.at("d"));
  } else {
    entry.done = true;
    entry.answer.status = record.at("s").get<unsigned>();
    entry.answer.body = record.at("b").get<std::string>();
    entry.answer.job_id = record.value("j", std::string());
  }
  std::string key = record.at("k").get<std::string>();
  if (now_() - entry.created > IDEMPOTENCY_LIFETIME) {
    // A stale line may follow a fresh one only after the key was used anew; it says nothing.
    return;
  }
  if (loaded.insert_or_assign(key, std::move(entry)).second) order.push_back(key);
}

void IdempotencyStore::load() {
  auto text = read_regular_file(file_, MAX_FILE_BYTES);
  if (!text) return;  // no file yet
  std::map<std::string, Entry> loaded;
  std::deque<std::string> order;
  std::size_t lines = 0;
  std::size_t number = 0;
  std::size_t start = 0;
  while (start < text->size()) {
    std::size_t end = text->find('\n', start);
    if (end == std::string::npos) end = text->size();
    std::string_view line(text->data() + start, end - start);
    start = end + 1;
    ++number;
    if (line.empty()) continue;
    ++lines;
    // A line torn by a power cut, or damaged otherwise, costs only its own key.
    try {
      read_line(line, loaded, order);
    } catch (const std::exception& e) {
      log_warn(log_target::server, "幂等记录第 " + std::to_string(number) + " 行无法读取, 已跳过: " + e.what());
    }
  }
  while (order.size() > MAX_IDEMPOTENCY_KEYS) {
    loaded.erase(order.front());
    order.pop_front();
  }
  std::lock_guard lock(mutex_);
  entries_ = std::move(loaded);
  order_ = std::move(order);
  journal_lines_ = lines;
  // A damaged or stale journal is rewritten from what was read.
  if (journal_lines_ != entries_.size()) std::ignore = compact_locked();
}

std::shared_ptr<Wakeup> IdempotencyStore::persist_locked(const std::string& key, const Entry& entry) {
  if (!writer_) return nullptr;
  // The rewrite holds this entry as it stands now.
  if (journal_lines_ >= 2 * MAX_IDEMPOTENCY_KEYS) return compact_locked();
  ++journal_lines_;
  return writer_->append(line_of(key, entry.fingerprint, entry.created, entry.done, entry.answer, entry.dispatch));
}

// Hands the writer the kept keys afresh (oldest first), to swap in for the file.
std::shared_ptr<Wakeup> IdempotencyStore::compact_locked() {
  std::string text;
  std::size_t lines = 0;
  for (const auto& key : order_) {
    auto found = entries_.find(key);
    if (found == entries_.end()) continue;
    const Entry& e = found->second;
    if (!e.done && !e.dispatched) continue;
    text += line_of(key, e.fingerprint, e.created, e.done, e.answer, e.dispatch);
    ++lines;
  }
  journal_lines_ = lines;
  return writer_->rewrite(std::move(text));
}
