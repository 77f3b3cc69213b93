// The check in a child process: its outcome and what it said reach the caller,
// an abort in the child never reaches the caller's process, and a child that
// hangs is ended at the time limit.
#include "platform/child_probe.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/console.h"
#include "tests/support/virtual_clock.h"

TEST(CheckInChildProcess, TellsOutcomeAndWhatTheChildSaid) {
  std::string said = "stale";
  EXPECT_TRUE(platform::CheckInChildProcess([] { return 0; }, &said));
  EXPECT_EQ(said, "");

  EXPECT_FALSE(platform::CheckInChildProcess(
      [] {
        platform::WriteStderr("no platform\nsecond line\n");
        return 1;
      },
      &said));
  EXPECT_EQ(said, "no platform\nsecond line\n");

  EXPECT_FALSE(platform::CheckInChildProcess([]() -> int { std::abort(); }, &said));
  EXPECT_EQ(said, "the check ended with signal 6");

  EXPECT_FALSE(platform::CheckInChildProcess([] { return 3; }, &said));
  EXPECT_EQ(said, "the check ended with status 3");
}

// A child that never ends (a toolkit waiting on a display that accepted the
// connection and then went quiet) is killed at the time limit, measured on
// the platform clock, and the check fails saying so.
TEST(CheckInChildProcess, AChildThatNeverEndsIsKilledAtTheTimeLimit) {
  testing_support::VirtualClock clock;
  const uint64_t start = clock.ElapsedMs();
  std::string said;
  EXPECT_FALSE(platform::CheckInChildProcess(
      []() -> int {
        for (;;) pause();
      },
      &said, 5000));
  EXPECT_EQ(said, "the check did not end within 5 s");
  EXPECT_GE(clock.ElapsedMs() - start, 5000u);
  EXPECT_LT(clock.ElapsedMs() - start, 5100u);
}
