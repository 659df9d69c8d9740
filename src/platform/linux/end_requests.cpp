// POSIX: the end signals blocked in every thread and taken by sigwait on a thread of their own.
#include "platform/end_requests.h"

#include <pthread.h>
#include <signal.h>

#include <string>
#include <system_error>
#include <thread>

namespace {

sigset_t end_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGHUP);
  return set;
}

std::string_view name_of(int signal) {
  switch (signal) {
    case SIGTERM: return "SIGTERM";
    case SIGINT: return "SIGINT";
    default: return "SIGHUP";
  }
}

}  // namespace

void hold_end_requests() {
  sigset_t set = end_signals();
  ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

Result<> watch_end_requests(std::function<void(std::string_view name)> on_end) {
  try {
    std::thread([on_end = std::move(on_end)] {
      const sigset_t set = end_signals();
      for (;;) {
        int signal = 0;
        if (::sigwait(&set, &signal) == 0) on_end(name_of(signal));
      }
    }).detach();
  } catch (const std::system_error& e) {
    return fail(e.what());
  }
  return {};
}
