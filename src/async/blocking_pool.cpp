// The pool's threads: started when work finds no idle thread, ended after idling a while.
#include "async/blocking_pool.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

// Shared with the (detached) threads, so a thread that is just leaving never touches a
// freed mutex.
struct BlockingPool::State {
  std::size_t max_threads;
  std::chrono::milliseconds idle_timeout;
  mutable std::mutex mutex;
  std::condition_variable work_ready;
  std::condition_variable all_gone;
  std::condition_variable quiet;  // no work queued or running
  std::deque<Task> tasks;
  std::size_t unfinished = 0;     // queued or running
  std::size_t threads = 0;
  std::size_t idle = 0;
  bool stopping = false;
};

BlockingPool::BlockingPool(std::size_t max_threads, std::chrono::milliseconds idle_timeout)
    : state_(std::make_shared<State>()) {
  state_->max_threads = max_threads == 0 ? 1 : max_threads;
  state_->idle_timeout = idle_timeout;
}

BlockingPool::~BlockingPool() {
  std::unique_lock lock(state_->mutex);
  state_->stopping = true;
  state_->work_ready.notify_all();
  state_->all_gone.wait(lock, [&] { return state_->threads == 0; });
}

std::size_t BlockingPool::thread_count() const {
  std::lock_guard lock(state_->mutex);
  return state_->threads;
}

bool BlockingPool::wait_quiet(std::chrono::milliseconds limit) const {
  std::unique_lock lock(state_->mutex);
  return state_->quiet.wait_for(lock, limit, [&] { return state_->unfinished == 0; });
}

void BlockingPool::submit(Task task) {
  std::unique_lock lock(state_->mutex);
  state_->tasks.push_back(std::move(task));
  ++state_->unfinished;
  // Idle threads still waiting count as claimed by the tasks queued before this one.
  if (state_->tasks.size() <= state_->idle) {
    state_->work_ready.notify_one();
    return;
  }
  if (state_->threads >= state_->max_threads) return;  // queued until a thread frees up
  try {
    std::thread(thread_main, state_).detach();
    ++state_->threads;
  } catch (const std::system_error&) {
    // With threads alive the task just waits its turn; with none it would wait forever.
    if (state_->threads > 0) return;
    Task refused = std::move(state_->tasks.back());
    state_->tasks.pop_back();
    if (--state_->unfinished == 0) state_->quiet.notify_all();
    lock.unlock();
    refused(std::current_exception())();
  }
}

void BlockingPool::thread_main(std::shared_ptr<State> state) {
  std::unique_lock lock(state->mutex);
  while (true) {
    if (!state->tasks.empty()) {
      auto task = std::move(state->tasks.front());
      state->tasks.pop_front();
      lock.unlock();
      Delivery deliver = task(nullptr);
      task = nullptr;
      // Counted as idle before the caller can resume, so the caller's next job finds
      // this thread instead of starting another; the queue is checked before sleeping.
      lock.lock();
      ++state->idle;
      if (--state->unfinished == 0) state->quiet.notify_all();
      lock.unlock();
      deliver();
      deliver = nullptr;
      lock.lock();
      --state->idle;
      continue;
    }
    if (state->stopping) break;
    ++state->idle;
    bool woken = state->work_ready.wait_for(lock, state->idle_timeout,
                                            [&] { return !state->tasks.empty() || state->stopping; });
    --state->idle;
    if (!woken) break;
  }
  if (--state->threads == 0) state->all_gone.notify_all();
}
