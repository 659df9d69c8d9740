// POSIX process settings: SIGPIPE and SIGXFSZ ignored, RLIMIT_NOFILE raised and counted, glibc's
// heap tuned and trimmed.
#include "platform/process_resources.h"

#include <malloc.h>
#include <signal.h>
#include <sys/resource.h>

#include <filesystem>
#include <system_error>

namespace {

// Blocks from this size on are mapped alone. A fixed value also stops glibc from raising the
// threshold after the first large free, which is what kept bursts resident.
constexpr int MMAP_THRESHOLD = 1024 * 1024;

}  // namespace

void ignore_write_failure_signals() {
  ::signal(SIGPIPE, SIG_IGN);
  // A log file that reaches the file-size limit gives EFBIG instead of ending the agent.
  ::signal(SIGXFSZ, SIG_IGN);
}

std::size_t claim_descriptor_capacity() {
  struct rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1024;
  if (limit.rlim_cur < limit.rlim_max) {
    struct rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  if (limit.rlim_cur == RLIM_INFINITY) return 1 << 20;
  return static_cast<std::size_t>(limit.rlim_cur);
}

std::size_t open_descriptor_count() {
  std::error_code ec;
  std::size_t count = 0;
  for (std::filesystem::directory_iterator it("/proc/self/fd", ec), end; !ec && it != end; it.increment(ec))
    ++count;
  // The listing holds one descriptor of its own while it runs.
  return count > 0 ? count - 1 : 0;
}

void tune_allocator_for_bursts() { ::mallopt(M_MMAP_THRESHOLD, MMAP_THRESHOLD); }

void release_free_memory() { ::malloc_trim(0); }
