// The dialog's wait for the profile's "HUB Count": the hubs are counted at
// waited times 0, 10, ..., 1000 ms of the virtual clock, and only a count that
// has not fitted by the last of them shows "Check Hub Count Fail!".
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/support/firmware_image.h"
#include "tests/ui/dialog_fixture.h"

using dialog_test::DialogTest;

namespace {

struct CountCase {
  const char* name;
  uint32_t fitsAfterSleep;  // the window sleep after which the hub counts
  bool passes;
};

// The window sleeps in 10 ms slices (the test checks it), so a hub that
// counts after sleep n counts from waited time 10 * n ms.
constexpr uint32_t kSliceMs = 10;

class HubCountWaitTest : public DialogTest, public ::testing::WithParamInterface<CountCase> {};

TEST_P(HubCountWaitTest, CountsUntilTheLastCheckAtOneSecond) {
  const CountCase& c = GetParam();
  // One hub on the bench, but ids in the profile that accept no hub until the
  // wait has slept often enough. The profile changes, not the bench, so that
  // no device change starts a wait of its own.
  profile.reset();
  profile = std::make_unique<testing_support::ProfileScope>(
      testing_support::MultiHubProfile(
          "HUB Count=1\n[Ambrevo Config]\nHub VID=0x2C7E\nHub SSPID=0x0001\nHUB HSPID=0x0001\n"),
      testing_support::kMultiHubIcName);
  UseSettings(WriteFirmware());
  uint32_t sleeps = 0;
  uint64_t firstSleepAt = 0;
  uint64_t fitAt = 0;
  clock.onWindowSleep = [&] {
    if (++sleeps == 1) firstSleepAt = clock.ElapsedMs();
    if (sleeps != c.fitsAfterSleep) return;
    fitAt = clock.ElapsedMs();
    profile->profile().SetString("Ambrevo Config", "Hub SSPID", "0x8620", false);
    profile->profile().SetString("Ambrevo Config", "HUB HSPID", "0x0620", false);
  };
  Open();

  // Either end comes quickly: the result, or the update that the fitting
  // count started by itself.
  ASSERT_TRUE(WaitFor([&] {
    return Ended() || Result().startsWith(QStringLiteral("Check Hub Count"));
  })) << Result().toStdString();
  if (c.passes) {
    EXPECT_TRUE(Ended()) << Result().toStdString();
    EXPECT_EQ(Result(), QStringLiteral("PASS"));
  } else {
    EXPECT_EQ(Result(), QStringLiteral("Check Hub Count Fail!\nFAIL"));
    EXPECT_FALSE(ButtonEnabled());
  }
  EXPECT_EQ(fitAt - firstSleepAt, uint64_t{kSliceMs} * (c.fitsAfterSleep - 1));
  // The hook sees this body's locals: the window's sleeps while it closes
  // come after them.
  clock.onWindowSleep = nullptr;
}

INSTANTIATE_TEST_SUITE_P(Checks, HubCountWaitTest,
                         ::testing::Values(
                             // From 10 ms: a wait of one check would fail.
                             CountCase{"FitsAtTheSecondCheck", 1, true},
                             // From 1000 ms: the last check sees it.
                             CountCase{"FitsAtTheLastCheck", 100, true},
                             // From 1010 ms: too late.
                             CountCase{"FitsJustAfterTheLastCheck", 101, false}),
                         [](const ::testing::TestParamInfo<CountCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
