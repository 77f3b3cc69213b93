// The retry loop of one library transfer, in virtual time: for each wait rule,
// the tries made and the waits taken, as the flash, EEPROM and EFUSE flows and
// the hub reset rely on them; and the stop request seen before a try.
#include "hubaccess/transfer_retry.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/support/virtual_clock.h"

namespace {

class StopWindow final : public NotifyWindow {
 public:
  void PostNotification(uint32_t, uintptr_t, intptr_t) override { ++posts; }
  bool IsStopRequested() override { return stop; }

  bool stop = false;
  int posts = 0;
};

struct RetryCase {
  const char* name;
  RetryWait wait;
  std::vector<bool> answers;  // what the transfer answers, try by try
  int stopAfterTry;           // the stop request arrives during this try; 0: never
  bool result;
  int tries;
  std::vector<uint32_t> sleeps;
};

class TransferRetryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_dwErrorCode = 0;
    g_notifyWindows[2] = &window_;
  }
  void TearDown() override {
    g_notifyWindows[2] = nullptr;
    g_dwErrorCode = 0;
  }

  StopWindow window_;
};

TEST_F(TransferRetryTest, EachRuleWaitsWhereItSaysAndStopsAtTheFirstSuccess) {
  constexpr bool ok = true, no = false;
  const RetryCase cases[] = {
      // Flash: the pause follows every call, the last failed one included.
      {"every try, at once", RetryWait::kAfterEveryTry, {ok}, 0, true, 1, {128}},
      {"every try, third", RetryWait::kAfterEveryTry, {no, no, ok}, 0, true, 3, {128, 128, 128}},
      {"every try, never", RetryWait::kAfterEveryTry, {no, no, no}, 0, false, 3, {128, 128, 128}},
      // EEPROM: refused tries follow each other without a pause.
      {"after success, at once", RetryWait::kAfterSuccess, {ok}, 0, true, 1, {128}},
      {"after success, third", RetryWait::kAfterSuccess, {no, no, ok}, 0, true, 3, {128}},
      {"after success, never", RetryWait::kAfterSuccess, {no, no, no}, 0, false, 3, {}},
      // EFUSE and the hub reset: a success goes on at once.
      {"after failure, at once", RetryWait::kAfterFailure, {ok}, 0, true, 1, {}},
      {"after failure, second", RetryWait::kAfterFailure, {no, ok}, 0, true, 2, {128}},
      {"after failure, never",
       RetryWait::kAfterFailure,
       {no, no, no},
       0,
       false,
       3,
       {128, 128, 128}},
      // A stop that arrives during a try ends the loop before the next one;
      // the try that was running still gets its pause.
      {"stop, every try", RetryWait::kAfterEveryTry, {no, ok}, 1, false, 1, {128}},
      {"stop, after failure", RetryWait::kAfterFailure, {no, no, ok}, 2, false, 2, {128, 128}},
      {"stop, after success", RetryWait::kAfterSuccess, {no, ok}, 1, false, 1, {}},
      // A success is a success even when a stop came in meanwhile: whether it
      // still counts is the caller's call (the flash erase asks again).
      {"stop during a success", RetryWait::kAfterEveryTry, {ok}, 1, true, 1, {128}},
  };
  for (const RetryCase& c : cases) {
    testing_support::VirtualClock clock;
    window_.stop = false;
    int tries = 0;
    const bool result = RetryTransfer(ProcessReporter(), RetryPolicy{3, 128, c.wait}, [&] {
      const bool answer = c.answers.at(static_cast<size_t>(tries));
      ++tries;
      if (tries == c.stopAfterTry) window_.stop = true;
      return answer;
    });
    EXPECT_EQ(result, c.result) << c.name;
    EXPECT_EQ(tries, c.tries) << c.name;
    EXPECT_EQ(clock.Sleeps(), c.sleeps) << c.name;
  }
  // The loop reports nothing: what a failure means is the caller's, and the
  // result code stays as the caller's own account (RetriedAttempts) left it.
  EXPECT_EQ(window_.posts, 0);
  EXPECT_EQ(g_dwErrorCode, 0u);
}

TEST_F(TransferRetryTest, AStopBeforeTheFirstTryCallsNothing) {
  testing_support::VirtualClock clock;
  window_.stop = true;
  int tries = 0;
  EXPECT_FALSE(RetryTransfer(ProcessReporter(), RetryPolicy{3, 128, RetryWait::kAfterFailure}, [&] {
    ++tries;
    return true;
  }));
  EXPECT_EQ(tries, 0);
  EXPECT_TRUE(clock.Sleeps().empty());
}

}  // namespace
