// The downstream port test of the USB flash device on faked device trees:
// its text lines, its verdict and how long it keeps looking, in virtual time.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "devices/device_classes.h"
#include "res/strings.h"
#include "tests/support/bench_rig.h"
#include "tests/support/udev_test_bed.h"

using testing_support::RecordingWindow;
using testing_support::UdevTestBed;
using testing_support::VirtualClock;

namespace {

void AddHubs(UdevTestBed& bed, const char* prefix, int count, uint16_t productId) {
  for (int i = 0; i < count; ++i) {
    bed.AddUsbDevice(std::string(prefix) + std::to_string(i), 0x2C7E, productId);
  }
}

}  // namespace

TEST(PortTest, PassPostsItsLinesAndSucceeds) {
  UdevTestBed bed;
  AddHubs(bed, "a", 10, 0x0620);
  AddHubs(bed, "b", 5, 0x8630);
  VirtualClock clock;
  RecordingWindow window;
  g_dwErrorCode = 0;
  CFlashInfo_USB device;

  EXPECT_EQ(device.Silence_TestPorts(), 0);

  EXPECT_EQ(window.texts, (std::vector<std::string>{"Begin to Test Downstream Port\r\n",
                                                    "Downstream port Test PASS!\r\n", "PASS\n"}));
  EXPECT_EQ(window.Successes(), std::vector<uint32_t>{msg::kUpdateFlashSucceed});
  EXPECT_TRUE(window.Errors().empty());
  // One 10 ms wait after each line, none for polling.
  EXPECT_EQ(clock.SleepsOf(10), 3u);
}

TEST(PortTest, FailKeepsLookingForJustOverASecond) {
  UdevTestBed bed;
  AddHubs(bed, "a", 10, 0x0630);
  AddHubs(bed, "b", 4, 0x8620);
  VirtualClock clock;
  RecordingWindow window;
  g_dwErrorCode = 0;
  CFlashInfo_USB device;

  EXPECT_EQ(device.TestPorts(), 0);

  EXPECT_EQ(window.texts, (std::vector<std::string>{"Begin to Test Downstream Port\r\n",
                                                    "Downstream port Test FAIL!\r\n", "FAIL\n"}));
  EXPECT_EQ(window.Errors(), std::vector<uint32_t>{msg::kCheckPortFail});
  EXPECT_EQ(g_dwErrorCode, msg::kCheckPortFail);
  // 101 passes, each followed by a 10 ms wait, and the three lines.
  EXPECT_EQ(clock.SleepsOf(10), 101u + 3u);
}
