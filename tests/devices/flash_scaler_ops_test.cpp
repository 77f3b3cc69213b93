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
using fake_hub_testing::ScalerParams;
using testing_support::ScalerCodeImage;

using ScalerTest = fake_hub_testing::ReadyBridgeTest<CFlashInfo_USB>;

TEST_F(ScalerTest, DeviceOperationReportsProgressAndSuccess) {
  const Bytes image = ScalerCodeImage(300, false);
  device_.SetScalerImage(image);
  ScalarParams params = ScalerParams(0);
  EXPECT_EQ(device_.UpdateScalar(&params, 0), 1);
  EXPECT_EQ(window_.Progress(), (std::vector<uint32_t>{20 + 256 * 35 / 300, 55, 100}));
  EXPECT_EQ(window_.Successes(), std::vector<uint32_t>{msg::kFirmwareUpdateSucceed});
  EXPECT_EQ(g_dwErrorCode, 0u);
}

}  // namespace
