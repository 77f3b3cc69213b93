// The scaler update as the USB flash device runs it: the hub opened around the
// flow, progress and success.
#include <gtest/gtest.h>

#include <vector>

#include "devices/flash_devices.h"
#include "res/strings.h"
#include "tests/support/fake_hub_fixture.h"
#include "tests/support/firmware_image.h"

namespace {

using Bytes = std::vector<uint8_t>;
using testing_support::ScalerCodeImage;

ScalarParams Params(uint32_t codeMode, uint32_t userArea = 0) {
  ScalarParams p;
  p.wpReg = 0x0236;
  p.ppReg = 0x0237;
  p.codeMode = codeMode;
  p.userArea = userArea;
  return p;
}

class ScalerTest : public fake_hub_testing::DeviceTest<CFlashInfo_USB> {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    ReadyBridge();
  }

  // A fresh hub whose bridge is always ready: every poll is answered on its
  // first read.
  void ReadyBridge() {
    library_.Reset();
    hub().readOr[0x6F] = 0x90;   // ISP mode, ready
    hub().readAnd[0x6F] = 0xDB;  // never program- or check-busy
    hub().readAnd[0x60] = 0xFE;  // command never busy
    hub().readAnd[0x75] = 0x00;
    hub().readOr[0x75] = 0xDE;  // every block checks blank
  }
};

TEST_F(ScalerTest, DeviceOperationReportsProgressAndSuccess) {
  const Bytes image = ScalerCodeImage(300, false);
  device_.SetScalerImage(image);
  ScalarParams params = Params(0);
  EXPECT_EQ(device_.UpdateScalar(&params, 0), 1);
  EXPECT_EQ(window_.Progress(), (std::vector<uint32_t>{20 + 256 * 35 / 300, 55, 100}));
  EXPECT_EQ(window_.Successes(), std::vector<uint32_t>{msg::kFirmwareUpdateSucceed});
  EXPECT_EQ(g_dwErrorCode, 0u);
}

}  // namespace
