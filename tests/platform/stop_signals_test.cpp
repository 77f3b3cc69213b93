// The stop signals in a child process each (death tests), since a signal's
// disposition and the raised stop belong to the whole process.
#include "platform/stop_signals.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <csignal>
#include <cstdlib>

namespace {

bool StopFdReadable() {
  pollfd fd = {platform::StopSignalFd(), POLLIN, 0};
  return poll(&fd, 1, 0) == 1 && (fd.revents & POLLIN) != 0;
}

// Ends the child with a code that names the first expectation that failed.
void Require(bool ok, int code) {
  if (!ok) std::_Exit(code);
}

TEST(StopSignalsDeathTest, FirstSignalRaisesTheStopAndTheSecondEndsTheProcess) {
  EXPECT_EXIT(
      {
        const platform::StopSignalScope scope;
        Require(!platform::IsStopSignalRaised() && !StopFdReadable(), 2);
        raise(SIGTERM);
        Require(platform::IsStopSignalRaised() && StopFdReadable(), 3);
        Require(platform::TakeStopSignalNotice() && !platform::TakeStopSignalNotice(), 4);
        // A hung-up terminal does not end the operation.
        raise(SIGHUP);
        raise(SIGINT);
        std::_Exit(5);
      },
      ::testing::KilledBySignal(SIGINT), "");
}

TEST(StopSignalsDeathTest, OutsideTheScopeSignalsActAsBefore) {
  // After the scope: the default action again.
  EXPECT_EXIT(
      {
        { const platform::StopSignalScope scope; }
        raise(SIGTERM);
        std::_Exit(2);
      },
      ::testing::KilledBySignal(SIGTERM), "");
  // A SIGINT that the process was started with ignored (a background job)
  // stays ignored, and raises no stop.
  EXPECT_EXIT(
      {
        signal(SIGINT, SIG_IGN);
        {
          const platform::StopSignalScope scope;
          raise(SIGINT);
          Require(!platform::IsStopSignalRaised(), 2);
        }
        raise(SIGINT);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
