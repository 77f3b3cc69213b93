// The posting rule, the stop request and the library's progress callback.
#include <gtest/gtest.h>

#include <tuple>
#include <vector>

#include "hubaccess/notify.h"

namespace {

class RecordingWindow final : public NotifyWindow {
 public:
  void PostNotification(uint32_t message, uintptr_t wParam, intptr_t lParam) override {
    posts.emplace_back(message, wParam, lParam);
  }
  bool IsStopRequested() override { return stop; }

  std::vector<std::tuple<uint32_t, uintptr_t, intptr_t>> posts;
  bool stop = false;
};

class NotifyTest : public ::testing::Test {
 protected:
  void SetUp() override { g_dwErrorCode = 0; }
  void TearDown() override {
    for (auto& slot : g_notifyWindows) slot = nullptr;
    g_dwErrorCode = 0;
  }
};

TEST_F(NotifyTest, ConsoleModeKeepsTheLastErrorOnly) {
  ReportProgress(30);
  ReportError(41806);
  EXPECT_EQ(g_dwErrorCode, 41806u);
  ReportSuccess(41754);
  NotifyAll(WM_HUB_STATUS, 41913, 0x0123);
  EXPECT_EQ(g_dwErrorCode, 41806u) << "successes and notices leave the code alone";
  ReportFatal(41501);
  EXPECT_EQ(g_dwErrorCode, 41501u);
  NotifyAll(WM_HUB_ERROR, 43064, 0);
  EXPECT_EQ(g_dwErrorCode, 43064u);
}

TEST_F(NotifyTest, SlotTwoReceivesEveryPostAndErrorsStillSetTheCode) {
  RecordingWindow dialog;
  g_notifyWindows[2] = &dialog;
  ReportProgress(55);
  ReportError(41709);
  EXPECT_EQ(g_dwErrorCode, 41709u);
  ASSERT_EQ(dialog.posts.size(), 2u);
  EXPECT_EQ(dialog.posts[0],
            std::make_tuple(uint32_t{WM_HUB_PROGRESS}, uintptr_t{55}, intptr_t{0}));
  EXPECT_EQ(dialog.posts[1],
            std::make_tuple(uint32_t{WM_HUB_ERROR}, uintptr_t{41709}, intptr_t{0}));
}

TEST_F(NotifyTest, AWindowInSlotOneTakesTheErrorsInstead) {
  RecordingWindow first, second;
  g_notifyWindows[1] = &first;
  g_notifyWindows[4] = &second;
  ReportError(41705);
  EXPECT_EQ(g_dwErrorCode, 0u);
  EXPECT_EQ(first.posts.size(), 1u);
  EXPECT_EQ(second.posts.size(), 1u);
}

TEST_F(NotifyTest, StopRequestComesFromTheFirstFilledSlot) {
  EXPECT_FALSE(IsStopRequested());
  RecordingWindow slot2, slot3;
  slot3.stop = true;
  g_notifyWindows[3] = &slot3;
  EXPECT_TRUE(IsStopRequested());
  g_notifyWindows[2] = &slot2;
  EXPECT_FALSE(IsStopRequested()) << "slot 2 comes first and has no request";
  ClearNotifySlots();
  EXPECT_EQ(g_notifyWindows[2], nullptr);
  EXPECT_EQ(g_notifyWindows[3], &slot3);
}

TEST_F(NotifyTest, MultiHubProgressPostsByTheRecordsFields) {
  RecordingWindow dialog;
  g_notifyWindows[2] = &dialog;
  MultiHubProgress(nullptr);
  QsHubProgressRecordAbi range{{9, 0, 200, 0}}, position{{9, 0, 200, 50}},
      version{{9, 0x0123, 200, 50}};
  MultiHubProgress(&range);
  MultiHubProgress(&position);
  MultiHubProgress(&version);
  using Post = std::tuple<uint32_t, uintptr_t, intptr_t>;
  const std::vector<Post> expected = {
      Post{WM_HUB_PROGRESS_RANGE, 200, 0},
      Post{WM_HUB_PROGRESS, 50, 0},
      Post{WM_HUB_STATUS, 41913, 0x0123},
  };
  EXPECT_EQ(dialog.posts, expected);
}

}  // namespace
