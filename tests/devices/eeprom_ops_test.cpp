// Both EEPROM devices against an emulated hub, in virtual time: the progress
// and reset sequence of each device operation.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "devices/device_classes.h"
#include "res/strings.h"
#include "tests/support/bench_rig.h"
#include "tests/support/eeprom_rig.h"

using testing_support::BenchRig;
using testing_support::Counting;
using testing_support::EepromRig;
using testing_support::ProfileScope;
using testing_support::RecordingWindow;
using testing_support::VirtualClock;

// --- USB device ------------------------------------------------------------

TEST(EepromUsb, ReadGivesA128ByteImage) {
  EepromRig<CEepromInfo_USB> rig;
  rig.bench.Load(0, qshub::emu::MediumKind::kEeprom, Counting(128, 9));
  ASSERT_EQ(rig.device.Read(), 1);
  EXPECT_EQ(rig.device.m_dataImage, Counting(128, 9));
  // The read reports 20 when it is under way and 100 only after it succeeded; the failed read in
  // the next test stops at 20.
  EXPECT_EQ(rig.window.Progress(), (std::vector<uint32_t>{20, 100}));
  EXPECT_EQ(rig.window.Successes(), std::vector<uint32_t>{msg::kReadEepromSucceed});
}

// The image is filled with 0xFF at its full 128 bytes, so a failed read still leaves a buffer of
// the right size. The fault is set to "always" so that no repeated attempt can get through.
TEST(EepromUsb, FailedReadLeaves0xFFWhereTheReadDidNotReach) {
  EepromRig<CEepromInfo_USB> rig;
  rig.bench.Load(0, qshub::emu::MediumKind::kEeprom, Counting(128, 9));
  rig.bench.Set(0, "Fail.ReadEEPROM", "always");
  EXPECT_EQ(rig.device.Read(), 0);
  EXPECT_EQ(rig.device.m_dataImage, std::vector<uint8_t>(128, 0xFF));
  EXPECT_EQ(rig.window.Errors(), std::vector<uint32_t>{msg::kReadEepromFail});
  EXPECT_EQ(rig.window.Progress(), std::vector<uint32_t>{20});
}

// The flag decides only about the reset: 0 leaves the reset count as it was and 1 raises it by
// one. Content, progress and success message are the same for both.
TEST(EepromUsb, EraseWithoutAndWithReset) {
  struct Case {
    int flag;
    uint32_t resets;
  };
  for (const Case c : {Case{0, 0}, Case{1, 1}}) {
    // A new rig for each round, so that progress and messages of the first erase do not mix with
    // the second.
    EepromRig<CEepromInfo_USB> rig;
    rig.bench.Load(0, qshub::emu::MediumKind::kEeprom, Counting(128, 3));
    // The count is compared as a difference, so resets from before the operation do not matter.
    const uint32_t before = rig.Resets();
    ASSERT_EQ(rig.device.Silence_Erase(c.flag), 1) << c.flag;
    EXPECT_EQ(rig.bench.Eeprom(), std::vector<uint8_t>(128, 0xFF));
    EXPECT_EQ(rig.window.Progress(), (std::vector<uint32_t>{20, 40, 100})) << c.flag;
    EXPECT_EQ(rig.window.Successes(), std::vector<uint32_t>{msg::kEraseEepromSucceed});
    EXPECT_EQ(rig.Resets() - before, c.resets) << c.flag;
    EXPECT_EQ(g_dwErrorCode, 0u);
  }
}

// The hub starts with other content and the file holds only 100 bytes. Bytes 100 to 127 must read
// 0xFF afterwards, which shows that the erase covers the whole EEPROM and not just the part the
// file replaces.
TEST(EepromUsb, DownloadErasesAllThenWritesTheFileAndResets) {
  EepromRig<CEepromInfo_USB> rig;
  rig.bench.Load(0, qshub::emu::MediumKind::kEeprom, Counting(128, 3));
  rig.device.SetFirmwareImage(Counting(100, 0x80));
  const uint32_t before = rig.Resets();
  ASSERT_EQ(rig.device.Download(), 1);
  std::vector<uint8_t> expected = Counting(100, 0x80);
  expected.resize(128, 0xFF);
  EXPECT_EQ(rig.bench.Eeprom(), expected);
  EXPECT_EQ(rig.window.Progress(), (std::vector<uint32_t>{20, 30, 50, 100}));
  EXPECT_EQ(rig.window.Successes(), std::vector<uint32_t>{msg::kDownloadEepromSucceed});
  EXPECT_EQ(rig.Resets() - before, 1u);
}

// One fault set on hub 0 by key and value, with the error and the progress steps expected from it.
// The error also decides when the test sets the fault.
struct EepromFault {
  const char* name;
  const char* key;
  const char* value;
  uint32_t error;
  std::vector<uint32_t> progress;
};

class EepromUsbDownloadFaultTest : public ::testing::TestWithParam<EepromFault> {};

TEST_P(EepromUsbDownloadFaultTest, StopsWithItsError) {
  EepromRig<CEepromInfo_USB> rig;
  rig.device.SetFirmwareImage(Counting(100, 0x80));
  // Erasing writes 16 chunks; a write fault set after the erase hits the data.
  const EepromFault& f = GetParam();
  // The erase and the write cases use the same key and count and differ only in timing. Set from
  // the start, the fault hits the erase and progress ends at 20; set when 30 is posted, after the
  // erase, it hits the data write and progress ends at 30.
  if (f.error == msg::kUpdateEepromDataFail) {
    // The callback runs while Download is still working, between two of its steps. It holds
    // references to the rig and the case, which both outlive the call.
    rig.window.onPost = [&](uint32_t message, uintptr_t value) {
      if (message == WM_HUB_PROGRESS && value == 30) rig.bench.Set(0, f.key, f.value);
    };
  } else {
    rig.bench.Set(0, f.key, f.value);
  }
  EXPECT_EQ(rig.device.Download(), 0);
  EXPECT_EQ(rig.window.Errors(), std::vector<uint32_t>{f.error});
  EXPECT_EQ(rig.window.Progress(), f.progress);
  EXPECT_TRUE(rig.window.Successes().empty());
}

// The last progress value shows how far a download came: a failed reset comes after 50, and a
// missing hub stops it before even 20 is posted. Three failures in a row are enough to make a step
// give up.
INSTANTIATE_TEST_SUITE_P(
    Faults, EepromUsbDownloadFaultTest,
    ::testing::Values(
        EepromFault{"Erase", "Fail.WriteEEPROM", "3", msg::kEraseEepromFail, {20}},
        EepromFault{"Write", "Fail.WriteEEPROM", "3", msg::kUpdateEepromDataFail, {20, 30}},
        EepromFault{"Reset", "Fail.SWReset", "3", msg::kResetDeviceFail, {20, 30, 50}},
        EepromFault{"NoHub", "Present", "0", msg::kDetectDeviceFail, {}}),
    [](const ::testing::TestParamInfo<EepromFault>& info) { return info.param.name; });

// With two hubs present the read ends before its first progress step, so neither hub is picked.
TEST(EepromUsb, TwoHubsBreakTheOneHubRule) {
  EepromRig<CEepromInfo_USB> rig(testing_support::kEepromUsbProfile, 2);
  EXPECT_EQ(rig.device.Read(), 0);
  EXPECT_EQ(rig.window.Errors(), std::vector<uint32_t>{msg::kMoreThanOneDevice});
  EXPECT_TRUE(rig.window.Progress().empty());
}

TEST(EepromUsb, WriteBinOfAMissingFileLeavesTheDeviceAlone) {
  EepromRig<CEepromInfo_USB> rig;
  // Taken before the call, so the comparison holds whatever the rig's initial content is.
  const std::vector<uint8_t> before = rig.bench.Eeprom();
  EXPECT_EQ(rig.device.Silence_WriteBin("/nonexistent/ee.bin"), 0);
  EXPECT_EQ(rig.window.Errors(), std::vector<uint32_t>{msg::kLoadEepromDataFail});
  EXPECT_EQ(rig.bench.Eeprom(), before);
}

// --- PCIe device -----------------------------------------------------------

TEST(EepromPcie, DownloadNeverResets) {
  // The profile text selects the PCIe bus in place of the rig's default profile. Without a reset
  // the download goes from 30 straight to 100; the USB device posts 50 before it resets.
  EepromRig<CEepromInfo_PCIE> rig(
      "[Ambrevo Config]\nProject Type=EEPROM\nBus Type=PCIE\nWait Time=7\n");
  rig.device.SetFirmwareImage(Counting(128, 0x20));
  const uint32_t before = rig.Resets();
  ASSERT_EQ(rig.device.Download(), 1);
  EXPECT_EQ(rig.bench.Eeprom(), Counting(128, 0x20));
  EXPECT_EQ(rig.window.Progress(), (std::vector<uint32_t>{20, 30, 100}));
  EXPECT_EQ(rig.window.Successes(), std::vector<uint32_t>{msg::kDownloadEepromSucceed});
  EXPECT_EQ(rig.Resets(), before);
}

TEST(EepromPcie, EraseIsNotSupported) {
  EepromRig<CEepromInfo_PCIE> rig(
      "[Ambrevo Config]\nProject Type=EEPROM\nBus Type=PCIE\nWait Time=7\n");
  rig.bench.Load(0, qshub::emu::MediumKind::kEeprom, Counting(128, 3));
  // The flag asks for a reset as well, yet the call is turned down as a whole: the content stays,
  // and the error is only left in g_dwErrorCode without a message to the window.
  EXPECT_EQ(rig.device.Silence_Erase(1), 0);
  EXPECT_EQ(g_dwErrorCode, msg::kNotSupport);
  EXPECT_EQ(rig.bench.Eeprom(), Counting(128, 3));
  EXPECT_TRUE(rig.window.posted.empty());
}
