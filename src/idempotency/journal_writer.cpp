// The key file's writer thread: appends gathered into one write and one flush per batch.
#include "idempotency/journal_writer.h"

#include <system_error>

#include "base/log.h"

namespace {

void warn_unsaved(const std::string& why) { log_warn(log_target::server, "幂等记录保存失败: " + why); }

}  // namespace

JournalWriter::JournalWriter(std::filesystem::path file) : file_(std::move(file)) {
  thread_ = std::thread([this] { run(); });
}

JournalWriter::~JournalWriter() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_cv_.notify_one();
  thread_.join();
}

std::shared_ptr<Wakeup> JournalWriter::queue(Task task) {
  task.done = std::make_shared<Wakeup>();
  auto done = task.done;
  {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  wake_cv_.notify_one();
  return done;
}

std::shared_ptr<Wakeup> JournalWriter::append(std::string line) { return queue(Task{false, std::move(line), {}}); }

std::shared_ptr<Wakeup> JournalWriter::rewrite(std::string text) { return queue(Task{true, std::move(text), {}}); }

void JournalWriter::flush() { queue(Task{false, {}, {}})->wait_blocking(Wakeup::FOREVER); }

void JournalWriter::run() {
  for (;;) {
    std::vector<Task> batch;
    {
      std::unique_lock lock(mutex_);
      wake_cv_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
      if (tasks_.empty()) return;
      while (!tasks_.empty()) {
        batch.push_back(std::move(tasks_.front()));
        tasks_.pop_front();
      }
    }
    write_batch(batch);
    for (auto& task : batch) task.done->wake();
  }
}

// Runs of appends between rewrites go out as one write and one flush.
void JournalWriter::write_batch(std::vector<Task>& batch) {
  std::string lines;
  for (auto& task : batch) {
    if (!task.whole) {
      lines += task.text;
      continue;
    }
    append_lines(lines);
    lines.clear();
    journal_.reset();
    std::error_code ec;
    std::filesystem::create_directories(file_.parent_path(), ec);
    if (auto replaced = replace_file_atomically(file_, task.text); !replaced) warn_unsaved(replaced.error().description);
  }
  append_lines(lines);
}

void JournalWriter::append_lines(const std::string& lines) {
  if (lines.empty()) return;
  if (!journal_) {
    std::error_code ec;
    std::filesystem::create_directories(file_.parent_path(), ec);
    auto opened = open_append_shared(file_);
    if (!opened) return warn_unsaved(opened.error().description);
    journal_ = std::move(*opened);
  }
  if (auto written = journal_->append_record(lines); !written) return warn_unsaved(written.error().description);
  if (auto synced = journal_->sync(); !synced) warn_unsaved(synced.error().description);
}
