// The check in a child process: its outcome and what it said reach the caller,
// and an abort in the child never reaches the caller's process.
#include "platform/child_probe.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/console.h"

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
