// The posting rule of the process's reporter, the stop request and the
// library's progress callback.
#include <gtest/gtest.h>

#include <vector>

#include "hubaccess/notify.h"
#include "hubaccess/reporter.h"
#include "tests/support/recording_window.h"

namespace {

using testing_support::Notification;
using testing_support::RecordingWindow;

class NotifyTest : public ::testing::Test {
 protected:
  void SetUp() override { g_dwErrorCode = 0; }
  void TearDown() override {
    for (auto& slot : g_notifyWindows) slot = nullptr;
    g_dwErrorCode = 0;
  }

  Reporter& reports = ProcessReporter();
};

TEST_F(NotifyTest, ConsoleModeKeepsTheLastErrorOnly) {
  reports.ReportProgress(30);
  reports.ReportError(41806);
  EXPECT_EQ(g_dwErrorCode, 41806u);
  reports.ReportSuccess(41754);
  reports.Notify(WM_HUB_STATUS, 41913, 0x0123);
  EXPECT_EQ(g_dwErrorCode, 41806u) << "successes and notices leave the code alone";
  reports.ReportFatal(41501);
  EXPECT_EQ(g_dwErrorCode, 41501u);
  reports.Notify(WM_HUB_ERROR, 43064, 0);
  EXPECT_EQ(g_dwErrorCode, 43064u);
}

TEST_F(NotifyTest, SlotTwoReceivesEveryPostAndErrorsStillSetTheCode) {
  RecordingWindow dialog(2);
  reports.ReportProgress(55);
  reports.ReportError(41709);
  EXPECT_EQ(g_dwErrorCode, 41709u);
  const std::vector<Notification> expected = {{WM_HUB_PROGRESS, 55, 0}, {WM_HUB_ERROR, 41709, 0}};
  EXPECT_EQ(dialog.posted, expected);
}

TEST_F(NotifyTest, AWindowInSlotOneTakesTheErrorsInstead) {
  RecordingWindow first(1), second(4);
  reports.ReportError(41705);
  EXPECT_EQ(g_dwErrorCode, 0u);
  EXPECT_EQ(first.posted.size(), 1u);
  EXPECT_EQ(second.posted.size(), 1u);
}

TEST_F(NotifyTest, StopRequestComesFromTheFirstFilledSlot) {
  EXPECT_FALSE(reports.IsStopRequested());
  RecordingWindow slot3(3);
  slot3.stop = true;
  EXPECT_TRUE(reports.IsStopRequested());
  RecordingWindow slot2(2);
  EXPECT_FALSE(reports.IsStopRequested()) << "slot 2 comes first and has no request";
  ClearNotifySlots();
  EXPECT_EQ(g_notifyWindows[2], nullptr);
  EXPECT_EQ(g_notifyWindows[3], &slot3);
}

TEST_F(NotifyTest, MultiHubProgressPostsByTheRecordsFields) {
  RecordingWindow dialog(2);
  MultiHubProgress(nullptr);
  QsHubProgressRecordAbi range{{9, 0, 200, 0}}, position{{9, 0, 200, 50}},
      version{{9, 0x0123, 200, 50}};
  MultiHubProgress(&range);
  MultiHubProgress(&position);
  MultiHubProgress(&version);
  const std::vector<Notification> expected = {
      {WM_HUB_PROGRESS_RANGE, 200, 0},
      {WM_HUB_PROGRESS, 50, 0},
      {WM_HUB_STATUS, 41913, 0x0123},
  };
  EXPECT_EQ(dialog.posted, expected);
}

}  // namespace
