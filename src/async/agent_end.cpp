// The one arrangement for the agent's end, and the guard that runs it once.
#include "async/agent_end.h"

#include <atomic>
#include <mutex>

#include "platform/process.h"

namespace {

std::mutex end_mutex;
std::function<void()> arranged_end;
std::atomic<bool> ending{false};

}  // namespace

void set_agent_end(std::function<void()> end) {
  std::lock_guard lock(end_mutex);
  arranged_end = std::move(end);
}

void request_agent_end() {
  // A second request (a signal during the exit item's end) changes nothing.
  if (ending.exchange(true)) return;
  std::function<void()> end;
  {
    std::lock_guard lock(end_mutex);
    end = arranged_end;
  }
  if (!end) exit_process(0);
  end();
}
