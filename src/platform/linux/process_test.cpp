// POSIX child processes: arguments, exit codes, empty input and two busy output pipes.
#include "platform/process.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <optional>

namespace {

Command sh(std::string script) { return {"/bin/sh", {"-c", std::move(script)}}; }

TEST(Process, LargeOutputOnBothPipesAtOnceDoesNotDeadlock) {
  // Far beyond a pipe's 64 KiB buffer, written to both streams at the same time.
  auto run = run_captured(sh("head -c 3000000 /dev/zero | tr '\\0' o & "
                             "head -c 2000000 /dev/zero | tr '\\0' e >&2; wait; exit 3"));
  ASSERT_TRUE(run) << run.error().description;
  EXPECT_EQ(run->exit_code, 3);
  EXPECT_EQ(run->out, std::string(3000000, 'o'));
  EXPECT_EQ(run->err, std::string(2000000, 'e'));
}

TEST(Process, ArgumentsArriveSeparatelyAndUnchanged) {
  auto run = run_captured({"printf", {"[%s]", "two words", "", "quote\"d", "back\\slash", "收银"}});
  ASSERT_TRUE(run) << run.error().description;
  EXPECT_EQ(run->out, "[two words][][quote\"d][back\\slash][收银]");
  EXPECT_EQ(run->exit_code, 0);
}

TEST(Process, StandardInputIsEmpty) {
  // cat would wait forever on an inherited terminal or pipe.
  auto run = run_captured({"cat", {}});
  ASSERT_TRUE(run) << run.error().description;
  EXPECT_EQ(run->out, "");
  EXPECT_EQ(run->exit_code, 0);
}

TEST(Process, MissingProgramIsAnErrorWithTheSystemText) {
  auto captured = run_captured({"kiv-no-such-program", {}});
  ASSERT_FALSE(captured);
  EXPECT_NE(captured.error().description.find("(os error 2)"), std::string::npos)
      << captured.error().description;
  EXPECT_FALSE(run_and_wait({"kiv-no-such-program", {}}));
}

TEST(Process, ExitCodesIncludingDeathBySignal) {
  EXPECT_EQ(run_and_wait(sh("exit 7")).value_or(-1), 7);
  EXPECT_EQ(run_captured(sh("kill -9 $$")).value().exit_code, 128 + 9);
  // Elsewhere than Windows a verbatim last argument is still one argument.
  EXPECT_EQ(run_and_wait({"/bin/sh", {"-c", "exit 4"}, true}).value_or(-1), 4);
}

TEST(Process, ChildStartsWithDefaultSignalHandling) {
  // A server process ignores SIGPIPE and may block signals in its threads.
  auto old_handler = ::signal(SIGPIPE, SIG_IGN);
  sigset_t block, old_mask;
  sigemptyset(&block);
  sigaddset(&block, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &block, &old_mask);
  auto run = run_captured({"grep", {"-E", "^Sig(Ign|Blk)", "/proc/self/status"}});
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  ::signal(SIGPIPE, old_handler);
  ASSERT_TRUE(run) << run.error().description;
  // Signal N is bit N-1 of each hexadecimal mask.
  const auto mask = [&](const std::string& field) {
    auto at = run->out.find(field + ":\t");
    return at == std::string::npos ? ~0ull : std::stoull(run->out.substr(at + field.size() + 2), nullptr, 16);
  };
  EXPECT_EQ(mask("SigIgn") & (1ull << (SIGPIPE - 1)), 0u) << run->out;
  EXPECT_EQ(mask("SigBlk") & (1ull << (SIGTERM - 1)), 0u) << run->out;
}

// A child that outlives its limit is ended with what it started (the background sleep holds
// the output pipe: without the group's end the read would wait for it), well before it would
// have ended itself.
TEST(Process, TimeLimitEndsTheChildAndItsDescendants) {
  using namespace std::chrono;
  for (bool captured : {true, false}) {
    Command hang = sh("sleep 30 & sleep 30");
    hang.time_limit = milliseconds(300);
    const auto started = steady_clock::now();
    std::optional<RunFailure> failure;
    if (captured) {
      if (auto run = run_captured(hang); !run) failure = run.error();
    } else if (auto code = run_and_wait(hang); !code) {
      failure = code.error();
    }
    const auto took = duration_cast<milliseconds>(steady_clock::now() - started);
    ASSERT_TRUE(failure) << captured;
    EXPECT_TRUE(failure->timed_out) << failure->description;
    EXPECT_GE(took.count(), 300);
    EXPECT_LT(took.count(), 5000) << captured;
  }
  Command quick = sh("echo done");
  quick.time_limit = milliseconds(5000);
  EXPECT_EQ(run_captured(quick).value().out, "done\n");
}

}  // namespace
