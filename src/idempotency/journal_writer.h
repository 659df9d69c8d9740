// The key file's one writer: a thread of its own that appends lines and rewrites the file in
// the order they were handed in, each batch flushed to the disk before its waiters go on.
#pragma once

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "async/wakeup.h"
#include "platform/file.h"

class JournalWriter {
 public:
  explicit JournalWriter(std::filesystem::path file);
  // Writes what is still queued, then ends the thread.
  ~JournalWriter();
  JournalWriter(const JournalWriter&) = delete;
  JournalWriter& operator=(const JournalWriter&) = delete;

  // Queues `line` for the file's end; the wake-up comes once it is on the disk (or its write
  // failed, with a WARN: a key file that cannot be written never holds up a print).
  std::shared_ptr<Wakeup> append(std::string line);
  // Queues a rewrite of the whole file with `text`, through a temporary file and a rename.
  std::shared_ptr<Wakeup> rewrite(std::string text);
  // Returns once everything queued so far is written.
  void flush();

 private:
  struct Task {
    bool whole = false;  // rewrite, else append
    std::string text;
    std::shared_ptr<Wakeup> done;
  };
  std::shared_ptr<Wakeup> queue(Task task);
  void run();
  void write_batch(std::vector<Task>& batch);
  void append_lines(const std::string& lines);

  std::filesystem::path file_;
  std::optional<AppendFile> journal_;
  std::mutex mutex_;
  std::condition_variable wake_cv_;
  std::deque<Task> tasks_;
  bool stopping_ = false;
  std::thread thread_;
};
