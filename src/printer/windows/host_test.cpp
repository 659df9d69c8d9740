// How the command chain words the outcome of a child process.
#include "printer/windows/host.h"

#include <gtest/gtest.h>

namespace {

// A run its time limit ended names the program and the limit; other outcomes pass unchanged.
TEST(WordedRun, TimeLimitNamesTheProgramAndTheLimit) {
  const Command hang{"powershell", {"-NoProfile"}, false, std::chrono::milliseconds(20000)};
  EXPECT_EQ(worded_run<int>(std::unexpected(RunFailure::time_limit_reached()), hang).error().description,
            "powershell 运行超过 20000 ms，已结束");
  const Command sh{"/bin/sh", {"-c", "sleep 30"}, false, std::chrono::milliseconds(300)};
  EXPECT_EQ(worded_run<int>(std::unexpected(RunFailure::time_limit_reached()), sh).error().description,
            "/bin/sh 运行超过 300 ms，已结束");
  EXPECT_EQ(worded_run<int>(std::unexpected(RunFailure(Error{"not found (os error 2)"})), hang).error().description,
            "not found (os error 2)");
  EXPECT_EQ(worded_run<CapturedRun>(CapturedRun{3, "out", "err"}, hang).value().out, "out");
}

}  // namespace
