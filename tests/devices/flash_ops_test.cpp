// The USB flash device's own steps against an emulated hub, in virtual time:
// the download's second attempt, the checksum step, the read, and the scaler
// update's failures before any bridge transfer.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "devices/device_classes.h"
#include "devices/image_codec.h"
#include "res/strings.h"
#include "tests/support/bench_rig.h"
#include "tests/support/byte_compare.h"

using testing_support::BenchRig;
using testing_support::FirmwareImage;
using testing_support::NeverGoesBack;
using testing_support::ProfileScope;
using testing_support::RecordingWindow;
using testing_support::VirtualClock;

namespace {

constexpr uint32_t kCodeSize = 0x10000;

std::string Profile(const std::string& vendorExtra = "") {
  return "[Ambrevo Config]\nProject Type=FLASH\nBus Type=USB\nWait Time=7\n"
         "[Vendor Info M1]\nFlash CodeSize=0x10000\n" +
         vendorExtra;
}

class FlashDeviceTest : public ::testing::Test {
 protected:
  explicit FlashDeviceTest(const std::string& profile = Profile()) : profile_(profile) {}
  void SetUp() override {
    g_dwErrorCode = 0;
    testing_support::BindBuiltLibrary(device);
  }
  void TearDown() override { device.UnloadHubLibrary(); }

  std::vector<uint8_t> FlashHead(size_t n) {
    const std::vector<uint8_t> flash = bench.Flash();
    return std::vector<uint8_t>(flash.begin(), flash.begin() + static_cast<long>(n));
  }

  BenchRig bench;
  VirtualClock clock;
  ProfileScope profile_;
  RecordingWindow window;
  CFlashInfo_USB device;
};

}  // namespace

TEST_F(FlashDeviceTest, DownloadTriesASecondTimeAndProgressNeverGoesBack) {
  device.SetFirmwareImage(FirmwareImage(kCodeSize, 0x0301, kCodeSize - 256));
  // The first attempt fails in its read-back (past the 16 reads for old tags),
  // after the write share was shown.
  bench.Set(0, "Fail.ReadFlash2", "3 after 16");
  ASSERT_EQ(device.Download(), 1);
  EXPECT_EQ(FlashHead(kCodeSize), device.m_firmwareImage);
  EXPECT_EQ(window.Errors(), std::vector<uint32_t>{msg::kReadFlashFail});
  EXPECT_EQ(window.Successes(), std::vector<uint32_t>{msg::kFirmwareUpdateSucceed});
  const std::vector<uint32_t> progress = window.Progress();
  EXPECT_TRUE(NeverGoesBack(progress));
  EXPECT_EQ(progress.back(), 100u);
  EXPECT_EQ(bench.Snapshot().state.fw_version, 0x0301);
  EXPECT_EQ(device.m_hHub, 0u);
  // The hub ended with the new firmware: the retried attempt's error does not
  // stay the result.
  EXPECT_EQ(g_dwErrorCode, 0u);
}

TEST_F(FlashDeviceTest, RetriedDownloadKeepsAnErrorReportedBeforeIt) {
  // A dialog run's earlier operation failed; its error stays the result code.
  g_dwErrorCode = msg::kDetectDeviceFail;
  device.SetFirmwareImage(FirmwareImage(kCodeSize, 0x0301, kCodeSize - 256));
  bench.Set(0, "Corrupt.ReadFlash2", "1 after 16");
  ASSERT_EQ(device.Download(), 1);
  EXPECT_EQ(window.Errors(), std::vector<uint32_t>{msg::kCompareDataFail});
  EXPECT_EQ(g_dwErrorCode, msg::kDetectDeviceFail);
}

TEST_F(FlashDeviceTest, DownloadGivesUpAfterTwoFailures) {
  device.SetFirmwareImage(FirmwareImage(kCodeSize, 0x0301, kCodeSize - 256));
  bench.Set(0, "Fail.EraseFlash2", "6");
  EXPECT_EQ(device.Download(), 0);
  EXPECT_EQ(window.Errors(), (std::vector<uint32_t>{msg::kEraseFlashFail, msg::kEraseFlashFail}));
  EXPECT_EQ(g_dwErrorCode, msg::kEraseFlashFail);
  EXPECT_TRUE(window.Successes().empty());
  EXPECT_EQ(device.m_hHub, 0u);
}

TEST_F(FlashDeviceTest, StopBeforeTheFirstAttemptIsStillAFailure) {
  device.SetFirmwareImage(FirmwareImage(kCodeSize, 0x0301, kCodeSize - 256));
  const std::vector<uint8_t> before = bench.Flash();
  // The stop comes in just after the hub was opened for the update.
  window.onPost = [&](uint32_t message, uintptr_t value) {
    if (message == WM_HUB_PROGRESS && value == 20) window.stop = true;
  };
  EXPECT_EQ(device.Download(), 0);
  // The first step of an attempt, reading the flash for old tags, is the one
  // that stops.
  EXPECT_EQ(window.Errors(), std::vector<uint32_t>{msg::kUpdateFlashDataFail});
  EXPECT_EQ(g_dwErrorCode, msg::kUpdateFlashDataFail);
  EXPECT_TRUE(window.Successes().empty());
  EXPECT_SAME_BYTES(bench.Flash(), before) << "nothing was erased or written";
  EXPECT_FALSE(bench.Snapshot().state.vendor_commands);
}

TEST_F(FlashDeviceTest, DownloadWithoutHubReportsDetectFail) {
  bench.Set(0, "Present", "0");
  device.SetFirmwareImage(FirmwareImage(kCodeSize, 0x0301, kCodeSize - 256));
  EXPECT_EQ(device.Download(), 0);
  EXPECT_EQ(window.Errors(), std::vector<uint32_t>{msg::kDetectDeviceFail});
}

TEST_F(FlashDeviceTest, ScalerUpdateFailuresAndTheirIds) {
  struct Case {
    const char* name;
    bool plugged;
    bool withParams;
    uint32_t error;
  };
  const Case cases[] = {
      {"no hub", false, true, msg::kDetectDeviceFail},
      {"no parameter block", true, false, msg::kNoText},
  };
  // A failure armed on each bridge transfer that is still armed afterwards:
  // nothing was sent to the bridge.
  const char* const bridgeOps[] = {"CtlPipeOut", "CtlPipeIn", "CtlPipeNoDataOut"};
  for (const Case& c : cases) {
    g_dwErrorCode = 0;
    bench.Set(0, "Present", c.plugged ? "1" : "0");
    for (const char* op : bridgeOps) bench.Set(0, std::string("Fail.") + op, "1");
    device.SetScalerImage(testing_support::ScalerCodeImage(300, false));
    ScalarParams params;
    params.wpReg = 0x0236;
    params.ppReg = 0x0237;
    EXPECT_EQ(device.UpdateScalar(c.withParams ? &params : nullptr, 0), 0) << c.name;
    EXPECT_EQ(g_dwErrorCode, c.error) << c.name;
    for (const char* op : bridgeOps) {
      EXPECT_EQ(bench.Snapshot().config.faults.fail[op].n, 1u) << c.name << ", " << op;
    }
  }
}

TEST_F(FlashDeviceTest, ReadFetchesTheCodeArea) {
  ASSERT_EQ(device.Read(), 1);
  EXPECT_EQ(device.m_dataImage, FlashHead(kCodeSize));
  EXPECT_EQ(window.Successes(), std::vector<uint32_t>{msg::kReadFlashSucceed});
  EXPECT_EQ(window.Progress().back(), 100u);
}

// The two checksum words at 0x7EFC, as worked out for each image apart from the product
// (python3, from the image bytes).
void SetChecksumWords(std::vector<uint8_t>& image, const std::array<uint8_t, 4>& words) {
  std::copy(words.begin(), words.end(), image.begin() + 0x7EFC);
}

class FlashChecksumTest : public FlashDeviceTest {
 protected:
  FlashChecksumTest() : FlashDeviceTest(Profile("HUB CheckSum=1\n")) {}
};

TEST_F(FlashChecksumTest, ShortImageIsRefusedBeforeTheHubIsTouched) {
  const std::vector<uint8_t> before = bench.Flash();
  const uint32_t resets = bench.Snapshot().state.resets;
  device.SetFirmwareImage(FirmwareImage(0x7FFF, 0x0301, 0x7FFF - 256));
  EXPECT_EQ(device.Download(), 0);
  EXPECT_EQ(window.Errors(), std::vector<uint32_t>{msg::kLoadFlashDataFail});
  EXPECT_TRUE(window.Progress().empty());
  EXPECT_SAME_BYTES(bench.Flash(), before);
  EXPECT_EQ(bench.Snapshot().state.resets, resets);
}

TEST_F(FlashChecksumTest, VendorBlockIsLocatedAndClearedBeforeTheSums) {
  std::vector<uint8_t> expected = FirmwareImage(0x8000, 0x0301, 0x7F00);
  device.SetFirmwareImage(expected);
  for (uint32_t i = 0x7F0B; i <= 0x7F0F; ++i) expected[i] = 0;
  SetChecksumWords(expected, {0x4E, 0x1F, 0x2A, 0x40});
  ASSERT_EQ(device.Download(), 1);
  EXPECT_EQ(device.m_nFirmwareBlock, 0x7F00);
  EXPECT_EQ(device.m_firmwareImage, expected);
  EXPECT_EQ(FlashHead(0x8000), expected);
}

TEST_F(FlashChecksumTest, ImageWithoutVendorBlockGetsOnlyTheSums) {
  std::vector<uint8_t> expected = FirmwareImage(0x8000, 0x0301, -1);
  device.SetFirmwareImage(expected);
  SetChecksumWords(expected, {0x4E, 0x1F, 0x49, 0x16});
  ASSERT_EQ(device.Download(), 1);
  EXPECT_EQ(device.m_firmwareImage, expected);
  EXPECT_EQ(FlashHead(0x8000), expected);
}
