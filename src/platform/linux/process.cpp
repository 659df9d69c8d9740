// POSIX child processes: posix_spawnp, both output pipes drained by poll while the child runs,
// and a time limit that ends the child's whole process group.
#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <mutex>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/linux/os_error.h"

extern char** environ;

namespace {

struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

struct Pipe {
  Fd read, write;
};

Result<> open_pipe(Pipe& p) {
  int fds[2];
  // Close-on-exec keeps children spawned meanwhile by other threads from holding our write
  // ends open, which would delay our end-of-file until they exit.
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail_errno();
  p.read.fd = fds[0];
  p.write.fd = fds[1];
  return {};
}

struct SpawnActions {
  posix_spawn_file_actions_t actions;
  SpawnActions() { posix_spawn_file_actions_init(&actions); }
  ~SpawnActions() { posix_spawn_file_actions_destroy(&actions); }
};

// The agent ignores SIGPIPE and its worker threads may block signals; a child inherits
// both unless told otherwise, and pipelines in it then misbehave.
// A child with a time limit leads a process group of its own, so that ending it on time ends
// what it started too.
struct SpawnAttributes {
  posix_spawnattr_t attr;
  explicit SpawnAttributes(bool own_group) {
    posix_spawnattr_init(&attr);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (own_group) {
      posix_spawnattr_setpgroup(&attr, 0);
      flags |= POSIX_SPAWN_SETPGROUP;
    }
    posix_spawnattr_setflags(&attr, flags);
  }
  ~SpawnAttributes() { posix_spawnattr_destroy(&attr); }
};

std::vector<char*> argv_of(const Command& command) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(command.program.c_str()));
  for (const auto& arg : command.args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  return argv;
}

// The children with a time limit being waited for, so that the agent's end can end them; a
// pid leaves the list as it is reaped.
std::mutex running_mutex;
std::vector<pid_t> running_children;  // each leads a process group of its own
bool children_refused = false;

void end_group(pid_t pid) { ::kill(-pid, SIGKILL); }

void unlist(pid_t pid) {
  std::lock_guard lock(running_mutex);
  std::erase(running_children, pid);
}

Result<pid_t> spawn(const Command& command, const posix_spawn_file_actions_t* actions) {
  {
    std::lock_guard lock(running_mutex);
    if (children_refused) return fail("the agent is ending");
  }
  pid_t pid = -1;
  auto argv = argv_of(command);
  SpawnAttributes attributes(command.time_limit.count() > 0);
  // glibc reports a failed exec (e.g. ENOENT) through the return value.
  int rc = ::posix_spawnp(&pid, command.program.c_str(), actions, &attributes.attr, argv.data(),
                          environ);
  if (rc != 0) return fail_errno(rc);
  if (command.time_limit.count() == 0) return pid;
  std::lock_guard lock(running_mutex);
  running_children.push_back(pid);
  if (children_refused) end_group(pid);  // started just as the agent began to end
  return pid;
}

int exit_code_of(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 1;
}

Result<int> wait_exit_code(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return fail_errno();
  }
  unlist(pid);
  return exit_code_of(status);
}

using Clock = std::chrono::steady_clock;

constexpr Clock::time_point NO_DEADLINE = Clock::time_point::max();

// When a run with `command`'s limit that starts now must be over.
Clock::time_point deadline_of(const Command& command) {
  return command.time_limit.count() > 0 ? Clock::now() + command.time_limit : NO_DEADLINE;
}

// Milliseconds left for poll, -1 for no limit.
int poll_timeout(Clock::time_point deadline) {
  if (deadline == NO_DEADLINE) return -1;
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, 60000));
}

// Reads both pipes until each reports end-of-file; neither can fill up and stall the child.
// At the deadline the child's group is ended (`timed_out`) and the pipes read to their end.
Result<> drain(Fd& out_fd, Fd& err_fd, std::string& out, std::string& err, pid_t pid,
               Clock::time_point deadline, bool& timed_out) {
  char buffer[65536];
  while (out_fd.fd >= 0 || err_fd.fd >= 0) {
    if (deadline != NO_DEADLINE && Clock::now() >= deadline) {
      end_group(pid);
      timed_out = true;
      deadline = NO_DEADLINE;
    }
    pollfd fds[2] = {{out_fd.fd, POLLIN, 0}, {err_fd.fd, POLLIN, 0}};
    if (::poll(fds, 2, poll_timeout(deadline)) < 0) {
      if (errno == EINTR) continue;
      return fail_errno();
    }
    Fd* sources[2] = {&out_fd, &err_fd};
    std::string* sinks[2] = {&out, &err};
    for (int i = 0; i < 2; ++i) {
      if (sources[i]->fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = ::read(sources[i]->fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        sources[i]->reset();
      }
    }
  }
  return {};
}

}  // namespace

RunResult<CapturedRun> run_captured(const Command& command) {
  Pipe out, err;
  if (auto ok = open_pipe(out); !ok) return std::unexpected(ok.error());
  if (auto ok = open_pipe(err); !ok) return std::unexpected(ok.error());
  SpawnActions spawn_actions;
  auto* actions = &spawn_actions.actions;
  posix_spawn_file_actions_addopen(actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(actions, out.write.fd, 1);
  posix_spawn_file_actions_adddup2(actions, err.write.fd, 2);
  auto pid = spawn(command, actions);
  out.write.reset();
  err.write.reset();
  if (!pid) return std::unexpected(pid.error());
  CapturedRun run;
  bool timed_out = false;
  auto drained = drain(out.read, err.read, run.out, run.err, *pid, deadline_of(command), timed_out);
  // Reap the child even when reading failed, so that no zombie is left behind.
  auto code = wait_exit_code(*pid);
  if (timed_out) return std::unexpected(RunFailure::time_limit_reached());
  if (!drained) return std::unexpected(drained.error());
  if (!code) return std::unexpected(code.error());
  run.exit_code = *code;
  return run;
}

RunResult<int> run_and_wait(const Command& command) {
  auto pid = spawn(command, nullptr);
  if (!pid) return std::unexpected(pid.error());
  if (const auto deadline = deadline_of(command); deadline != NO_DEADLINE) {
    // waitpid has no time-out of its own; a short poll costs nothing beside a child's run.
    int status = 0;
    for (;;) {
      const pid_t ended = ::waitpid(*pid, &status, WNOHANG);
      if (ended == *pid) {
        unlist(*pid);
        return exit_code_of(status);
      }
      if (ended < 0 && errno != EINTR) return fail_errno();
      if (Clock::now() >= deadline) {
        end_group(*pid);
        // Reaps the ended child; its status says only that it was killed.
        std::ignore = wait_exit_code(*pid);
        return std::unexpected(RunFailure::time_limit_reached());
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  return wait_exit_code(*pid);
}

void end_child_processes() {
  std::lock_guard lock(running_mutex);
  children_refused = true;
  for (pid_t pid : running_children) end_group(pid);
}

unsigned long current_process_id() { return static_cast<unsigned long>(::getpid()); }

void exit_process(int status) { std::_Exit(status); }
