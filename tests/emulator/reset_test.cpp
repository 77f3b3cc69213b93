// Resets: the handle dies, the hub leaves the bus for ResetAbsentMs and comes back at the same
// location, running firmware only when its flash holds a valid tag.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "tests/qshublib/bench_fixture.h"

namespace qshub::test {
namespace {

using emu::MediumKind;

// One way to restart the hub. The call sits in a std::function that returns the library's own
// result code, so a test can make the same call twice: once on a live handle, where 0 is wanted,
// and once on the dead one.
struct ResetCase {
  const char* name;
  std::function<int(QsHubHandle)> reset;
  bool firmware_after;  // with a valid firmware in flash
};

// With valid firmware in flash, FWReset is the one kind here that leaves the hub in ROM code.
// ResetCode is run with both argument pairs, 1,1 and 0,0, because the same outcome is expected of
// each.
const ResetCase kResets[] = {
    {"SWReset", [](QsHubHandle h) { return QsHub_SWReset(h); }, true},
    {"FWReset", [](QsHubHandle h) { return QsHub_FWReset(h, 0); }, false},
    {"ResetCode11", [](QsHubHandle h) { return QsHub_ResetCode(h, 1, 1); }, true},
    {"ResetCode00", [](QsHubHandle h) { return QsHub_ResetCode(h, 0, 0); }, true},
};

class ResetKindTest : public BenchTest, public ::testing::WithParamInterface<ResetCase> {};

// After a reset the old handle must answer QSHUB_E_NO_DEVICE to every call tried, including a
// second reset, and only a new Open gives a working handle.
TEST_P(ResetKindTest, HandleDiesAndTheHubReturnsAtItsLocation) {
  MakeBench({2});
  QsHubHandle h = Open(1);
  // The location has to be read now: once the reset is done this handle can no longer be asked.
  uint32_t a0, b0;
  ASSERT_EQ(QsHub_GetLocation(h, &a0, &b0), 0);
  ASSERT_EQ(GetParam().reset(h), 0);

  uint32_t speed;
  EXPECT_EQ(QsHub_Speed(h, &speed), QSHUB_E_NO_DEVICE);
  uint8_t status[32];
  EXPECT_EQ(QsHub_Status(h, status, 32), QSHUB_E_NO_DEVICE);
  EXPECT_EQ(GetParam().reset(h), QSHUB_E_NO_DEVICE);

  QsHubHandle back = Open(1, false);  // ResetAbsentMs is 0 on this bench
  uint32_t a, b;
  ASSERT_EQ(QsHub_GetLocation(back, &a, &b), 0);
  EXPECT_EQ(a, a0);
  EXPECT_EQ(b, b0);
  ASSERT_EQ(QsHub_Status(back, status, 32), 0);
  // Bit 1 of status byte 15 is set while firmware runs, so SWReset wants it set and FWReset wants
  // it clear.
  EXPECT_EQ((status[15] & 0x02) != 0, GetParam().firmware_after);
  EXPECT_EQ(status[15] & 0x01, 0) << "vendor commands are off after a reset";
  EXPECT_EQ(status[6], 1) << "one reset since power-on";
}

TEST_P(ResetKindTest, HubIsAwayForResetAbsentMs) {
  // 600000 ms is ten minutes, far longer than the test runs. The hub therefore cannot come back by
  // itself between the reset and the checks, and none of them depends on timing.
  Set(-1, "ResetAbsentMs", "600000");
  QsHubHandle h = Open();
  ASSERT_EQ(GetParam().reset(h), 0);
  EXPECT_EQ(CountHubs(), 0u);
  emu::HubSnapshot s = Snapshot(0);
  EXPECT_FALSE(s.on_bus);
  EXPECT_GT(s.absent_ms_left, 0);
  // Unplugging and plugging it in again ends the wait, as on a real desk.
  std::string error;
  ASSERT_TRUE(bench().Plug(0, false, &error) && bench().Plug(0, true, &error)) << error;
  EXPECT_EQ(CountHubs(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Kinds, ResetKindTest, ::testing::ValuesIn(kResets),
                         [](const auto& info) { return std::string(info.param.name); });

// The hub is first brought into ROM code, and FirmwareRuns confirms it. Firmware found running
// later can then only have been started by ResetCode.
TEST_F(BenchTest, ResetCodeBootsOnlyAValidTagAndReportsItsVersion) {
  QsHubHandle h = Open();
  ASSERT_EQ(QsHub_FWReset(h, 0), 0);
  h = Open();
  ASSERT_FALSE(FirmwareRuns(h));

  // No tag anywhere: the hub stays in ROM code.
  ASSERT_EQ(QsHub_EraseFlash2(h, 0, 1000), 0);
  std::vector<uint8_t> image = FirmwareImage(0x0123);
  // The pair at 0xFF00, the last 256-byte step of the image, is blanked. The rest is kept, so the
  // image still carries version 0x0123, yet the version must read 0 below because no firmware
  // runs.
  image[0xFF00] = image[0xFF01] = 0xFF;
  ASSERT_EQ(QsHub_WriteFlash2(h, 0, image.data(), static_cast<uint32_t>(image.size())), 0);
  ASSERT_EQ(QsHub_ResetCode(h, 1, 1), 0);
  h = Open();
  EXPECT_FALSE(FirmwareRuns(h));
  EXPECT_EQ(FirmwareVersion(h), 0);

  // Each of the three pairs, at a 256-byte step from the end of the code area, boots.
  const uint8_t pairs[3][2] = {{0x55, 0xAA}, {0xAA, 0x55}, {0x3C, 0xC3}};
  uint32_t at = 0x8000;
  // Each round writes its pair at 0x8000, which is 128 steps of 256, and boots from it. The round
  // then goes back to ROM code, erases and restores only the first 16 image bytes. That removes
  // the pair, so the next round cannot boot from the one before, while version 0x0123 can still be
  // read.
  for (const auto& pair : pairs) {
    ASSERT_EQ(QsHub_WriteFlash2(h, at, pair, 2), 0);
    ASSERT_EQ(QsHub_ResetCode(h, 1, 1), 0);
    h = Open();
    EXPECT_TRUE(FirmwareRuns(h)) << std::hex << int(pair[0]);
    EXPECT_EQ(FirmwareVersion(h), 0x0123);
    ASSERT_EQ(QsHub_FWReset(h, 0), 0);
    h = Open();
    ASSERT_EQ(QsHub_EraseFlash2(h, 0, 1000), 0);
    ASSERT_EQ(QsHub_WriteFlash2(h, 0, image.data(), 16), 0);
  }

  // A pair off the 256-byte grid is no tag.
  const uint8_t tag[2] = {0x55, 0xAA};
  // The last round left the flash erased but for 16 image bytes, so this pair is the only one
  // present. At 0x8001 it lies one byte past a step and must be passed over.
  ASSERT_EQ(QsHub_WriteFlash2(h, 0x8001, tag, 2), 0);
  ASSERT_EQ(QsHub_ResetCode(h, 1, 1), 0);
  h = Open();
  EXPECT_FALSE(FirmwareRuns(h));
}

// The version is stored high byte first: 0x45 at 0x20 and 0x67 at 0x21 give 0x4567. The image was
// built with 0x0111, so a read from the usual place would show up as that number.
TEST_F(BenchTest, FirmwareVersionAddressIsConfigurable) {
  Set(0, "FwVersionAddr", "0x20");
  std::vector<uint8_t> image = FirmwareImage(0x0111);
  image[0x20] = 0x45;
  image[0x21] = 0x67;
  Load(0, MediumKind::kFlash, image);
  QsHubHandle h = Open();
  ASSERT_EQ(QsHub_SWReset(h), 0);
  h = Open();
  EXPECT_EQ(FirmwareVersion(h), 0x4567);
}

TEST_F(BenchTest, RomCodeHubStartsInRomCode) {
  Set(0, "RomCode", "1");
  std::string error;
  // The hub is unplugged and plugged in again so that it powers on under the new setting. If the
  // unplugging fails, && skips the second call and error still holds the first one's text.
  ASSERT_TRUE(bench().Plug(0, false, &error) && bench().Plug(0, true, &error)) << error;
  QsHubHandle h = Open();
  EXPECT_FALSE(FirmwareRuns(h));
  EXPECT_EQ(FirmwareVersion(h), 0);
  ASSERT_EQ(QsHub_SWReset(h), 0);  // a plain restart boots the valid firmware in flash
  EXPECT_TRUE(FirmwareRuns(Open()));
}

// The two absence times are set far apart, ten minutes and 0. Open after FWReset works only if the
// quick time was used, and the empty bus after SWReset shows that the long one was.
TEST_F(BenchTest, QuickResetHubReportsByte13AndReturnsSoonerFromFirmwareReset) {
  Set(0, "QuickReset", "1");
  Set(-1, "ResetAbsentMs", "600000");
  Set(-1, "QuickResetAbsentMs", "0");
  QsHubHandle h = Open();
  uint8_t status[32];
  ASSERT_EQ(QsHub_Status(h, status, 32), 0);
  EXPECT_EQ(status[13], 1);
  ASSERT_EQ(QsHub_FWReset(h, 0), 0);
  h = Open();
  ASSERT_EQ(QsHub_SWReset(h), 0);  // the quick return is the firmware reset's alone
  EXPECT_EQ(CountHubs(), 0u);
}

// With ResetPatch set, bit 0x02 of 0xDF3D is found set after a firmware reset, and while it stays
// set ResetCode ends in ROM code despite the valid tag. The same call boots the firmware once the
// bit is cleared.
TEST_F(BenchTest, ResetPatchBitMustBeClearedForResetCodeToBootFirmware) {
  Set(0, "ResetPatch", "1");
  QsHubHandle h = Open();
  ASSERT_EQ(QsHub_FWReset(h, 0), 0);
  h = Open();
  uint8_t patch = 0;
  ASSERT_EQ(QsHub_ReadMem(h, 0xDF3D, &patch, 1), 0);
  ASSERT_TRUE(patch & 0x02);
  ASSERT_EQ(QsHub_ResetCode(h, 1, 1), 0);
  h = Open();
  EXPECT_FALSE(FirmwareRuns(h)) << "the patch bit was left set";

  ASSERT_EQ(QsHub_ReadMem(h, 0xDF3D, &patch, 1), 0);
  // Only bit 1 may change, so the byte is read, masked and written back: 0x03 would become 0x01.
  patch = static_cast<uint8_t>(patch & ~0x02);
  ASSERT_EQ(QsHub_WriteMem(h, 0xDF3D, &patch, 1), 0);
  ASSERT_EQ(QsHub_ResetCode(h, 1, 1), 0);
  EXPECT_TRUE(FirmwareRuns(Open()));
}

TEST_F(BenchTest, RomCodeStartedByItselfGatesFlashReadsUntilDF38IsCleared) {
  Set(0, "ReadGateDF38", "1");
  Set(0, "RomCode", "1");
  std::string error;
  ASSERT_TRUE(bench().Plug(0, false, &error) && bench().Plug(0, true, &error)) << error;
  QsHubHandle h = Open();
  uint8_t b;
  // The same one-byte read is made before and after 0 is written to 0xDF38, so the write alone
  // accounts for the change from refused to 0.
  EXPECT_EQ(QsHub_ReadFlash2(h, 0, &b, 1), QSHUB_E_REFUSED);
  const uint8_t zero = 0;
  ASSERT_EQ(QsHub_WriteMem(h, 0xDF38, &zero, 1), 0);
  EXPECT_EQ(QsHub_ReadFlash2(h, 0, &b, 1), 0);

  // ROM code entered through a firmware reset needs no such step.
  ASSERT_EQ(QsHub_SWReset(h), 0);
  h = Open();
  ASSERT_EQ(QsHub_FWReset(h, 0), 0);
  h = Open();
  EXPECT_EQ(QsHub_ReadFlash2(h, 0, &b, 1), 0);
}

// A handle belongs to one stay on the bus. Plugging the hub in again makes a new Open possible but
// does not revive the old handle. The plug state is also written to the bench's ini text, as
// Present=0.
TEST_F(BenchTest, UnplugKillsHandlesAndPlugPowersTheHubOnAgain) {
  QsHubHandle h = Open();
  std::string error;
  ASSERT_TRUE(bench().Plug(0, false, &error)) << error;
  uint8_t status[32];
  EXPECT_EQ(QsHub_Status(h, status, 32), QSHUB_E_NO_DEVICE);
  EXPECT_EQ(CountHubs(), 0u);
  EXPECT_NE(BenchIni().find("Present=0"), std::string::npos);
  ASSERT_TRUE(bench().Plug(0, true, &error)) << error;
  EXPECT_EQ(QsHub_Status(h, status, 32), QSHUB_E_NO_DEVICE) << "a new session, not the old one";
  EXPECT_TRUE(FirmwareRuns(Open()));
}

// Here the setting is changed through Set, not Plug, and the effect has to be the same: the handle
// dies with Present=0 and stays dead after Present=1, though the hub is counted again.
TEST_F(BenchTest, PresentEditedByHandCountsAsPlugging) {
  QsHubHandle h = Open();
  Set(0, "Present", "0");
  uint8_t status[32];
  EXPECT_EQ(QsHub_Status(h, status, 32), QSHUB_E_NO_DEVICE);
  Set(0, "Present", "1");
  EXPECT_EQ(CountHubs(), 1u);
  EXPECT_EQ(QsHub_Status(h, status, 32), QSHUB_E_NO_DEVICE);
}

}  // namespace
}  // namespace qshub::test
