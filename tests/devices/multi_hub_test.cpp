// The dialog's updates of several hubs against an emulated bench with the
// built hub library, in virtual time: the checks before and after each
// download and their notices, hubs told apart by their identification byte,
// the wait for the hub count between hubs, and the level updates through the
// library's update by ids.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "files/file_helpers.h"
#include "res/strings.h"
#include "tests/devices/multi_hub_rig.h"
#include "tests/support/byte_compare.h"

using qshub::emu::MediumKind;
using testing_support::HubImage;
using testing_support::HubSteps;
using testing_support::kHubCodeSize;
using testing_support::Replug;
using testing_support::RunImage;
using testing_support::TempFolder;
using testing_support::VirtualClock;

namespace {

using Steps = std::vector<std::pair<uint32_t, uint32_t>>;

constexpr uint16_t kBlankVersion = 0xFFFF;  // what the bench's first firmware reports

// The hub number goes into the top byte and the version into the low 16 bits, so hub 3 with
// version 0x0200 gives 0x03000200. The number counts from 1, while the bench's own index counts
// from 0.
uint32_t HubValue(uint32_t hub, uint16_t version) {
  return hub << 24 | version;
}

// A clock in virtual time that lets a test act at each poll of the hub count.
class PollClock final : public platform::Clock {
 public:
  // The clock in place is noted before this one takes over, and the destructor puts it back. A
  // PollClock is a local of the test body, so it is gone before the fixture's own clock is
  // destroyed. Sleeps made meanwhile come here and not to that clock.
  PollClock() : previous_(&platform::GetClock()) { platform::SetClock(this); }
  ~PollClock() override { platform::SetClock(previous_); }
  uint32_t TickMs() override { return nowMs_; }
  // Time moves on without real waiting. A sleep of exactly 200 ms counts as one poll of the hub
  // count, and other lengths just advance the time, so the poll counts hold as long as no other
  // wait in the run sleeps 200 ms. The callback runs before the sleep returns, so a hub it plugs
  // in is there for the next check.
  void SleepMs(uint32_t ms) override {
    nowMs_ += ms;
    if (ms == 200) {
      ++polls;
      if (onPoll) onPoll(polls);
    }
  }
  platform::LocalTime Now() override { return {}; }

  int polls = 0;
  // Gets the number of the poll, starting with 1. It may stay empty, and then the polls are just
  // counted.
  std::function<void(int)> onPoll;

 private:
  platform::Clock* previous_;
  uint32_t nowMs_ = 1000;
};

class MultiHubTest : public testing_support::MultiHubFixture {
 protected:
  // As a member of the derived class it is built after the bench and the device and destroyed
  // before them, and it still exists while TearDown unloads the hub library.
  VirtualClock clock;
};

}  // namespace

// Three blank hubs give three notices each and one closing notice, ten in all. The failed check
// before the download carries the bare version the hub reports, FFFF, with no hub number, while
// the success notice carries both.
TEST_F(MultiHubTest, UpdatesEachHubInTurnAndEndsWithCheckInfoSucceed) {
  Prepare(3);
  EXPECT_EQ(device.UpdateHubs(3), 1);
  Steps expected;
  for (uint32_t hub = 1; hub <= 3; ++hub) {
    expected.insert(expected.end(), {{msg::kCheckFwInfoFail, kBlankVersion},
                                     {msg::kInitial, 0},
                                     {msg::kFirmwareUpdateSucceed, HubValue(hub, kFileVersion)}});
  }
  // The closing notice comes once for the whole run, and its top byte holds the number of hubs
  // done.
  expected.push_back({msg::kCheckInfoSucceed, HubValue(3, kFileVersion)});
  EXPECT_EQ(HubSteps(window), expected);
  for (int hub = 0; hub < 3; ++hub) EXPECT_TRUE(RunsTheFile(hub)) << hub;
  // Each hub shows its own progress run up to 100.
  const std::vector<uint32_t> progress = window.Progress();
  EXPECT_EQ(std::count(progress.begin(), progress.end(), 100u), 3);
  EXPECT_EQ(std::count(progress.begin(), progress.end(), 55u), 3);
  EXPECT_TRUE(window.Errors().empty());
  const std::vector<uint32_t> sleeps = clock.Sleeps();
  // A 200 ms sleep would be a poll of the hub count. With all three hubs plugged in, the first
  // check between hubs already matches, so there is none.
  EXPECT_EQ(std::count(sleeps.begin(), sleeps.end(), 200u), 0);
  // The run must not leave a hub open: the handle is back to 0 here, and the tests of failing runs
  // check the same.
  EXPECT_EQ(device.m_hHub, 0u);
}

struct SpeedCase {
  const char* name;
  // Given to the bench as text: "3" is treated as SuperSpeed and picks the 0x86xx product id for
  // the foreign hub, anything else the 0x06xx one.
  const char* speed;
  bool namedByIds;    // the profile names the hubs' vendor and product ids
  bool otherProduct;  // a hub of another product sits between the two
};

class HubSpeedTest : public MultiHubTest, public ::testing::WithParamInterface<SpeedCase> {};

// The run is asked for two hubs in every case. With a foreign product on the bench three are
// plugged in, and the one in the middle must be neither counted nor updated. Were it counted, the
// count would be 3 and not the 2 the run waits for.
TEST_P(HubSpeedTest, UpdatesTwoHubs) {
  const SpeedCase& c = GetParam();
  const int hubs = c.otherProduct ? 3 : 2;
  Prepare(hubs);
  const bool superSpeed = std::string(c.speed) == "3";
  for (int hub = 0; hub < hubs; ++hub) bench->Set(hub, "Speed", c.speed);
  if (c.otherProduct) bench->Set(1, "PID", superSpeed ? "0x8630" : "0x0630");
  // Both product ids are written whatever the speed of the case, so the id for the other speed is
  // present in the profile as well.
  if (c.namedByIds) {
    profile->profile().SetString("Ambrevo Config", "Hub VID", "0x2C7E", true);
    profile->profile().SetString("Ambrevo Config", "Hub SSPID", "0x8620", true);
    profile->profile().SetString("Ambrevo Config", "HUB HSPID", "0x0620", true);
  }
  // Used just for the case with a foreign hub at index 1. Without one, this hub is the second to
  // be updated and its flash is expected to change.
  const std::vector<uint8_t> untouched = bench->Flash(1);

  EXPECT_EQ(device.UpdateHubs(2), 1);
  EXPECT_TRUE(window.Errors().empty());
  EXPECT_TRUE(RunsTheFile(0));
  if (c.otherProduct) {
    EXPECT_SAME_BYTES(bench->Flash(1), untouched);
    EXPECT_TRUE(RunsTheFile(2));
  } else {
    EXPECT_TRUE(RunsTheFile(1));
  }
  // The hub count matched at once: no poll for it.
  const std::vector<uint32_t> sleeps = clock.Sleeps();
  EXPECT_EQ(std::count(sleeps.begin(), sleeps.end(), 200u), 0);
  // The number in the notice counts hubs done and is not a place on the bench: with a foreign hub
  // between, the last one updated has index 2, yet the value is still 0x02000200.
  EXPECT_EQ(HubSteps(window).back(), std::make_pair(static_cast<uint32_t>(msg::kCheckInfoSucceed),
                                                    HubValue(2, kFileVersion)));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HubSpeedTest,
    ::testing::Values(SpeedCase{"HighSpeed", "2", false, false},
                      SpeedCase{"SuperSpeedNamedByIds", "3", true, false},
                      SpeedCase{"HighSpeedNamedByIds", "2", true, false},
                      SpeedCase{"OtherProductBetween", "3", true, true},
                      SpeedCase{"OtherHighSpeedProductBetween", "2", true, true}),
    [](const ::testing::TestParamInfo<SpeedCase>& info) { return info.param.name; });

TEST_F(MultiHubTest, AHubThatMatchesTheFileIsCountedWithoutUpdate) {
  Prepare(1);
  // Prepare has loaded and checked an image of version 0x0200. This one replaces it, so it has to
  // pass the check itself before the hub is given the same bytes.
  device.SetFirmwareImage(HubImage(0x0123, "123456789ABC"));
  ASSERT_EQ(device.CheckImage(device.m_firmwareImage.data(), kHubCodeSize), 1);
  RunImage(*bench, 0, device.m_firmwareImage);
  // Read after the hub has been started with the image, so that a difference later can come from
  // UpdateHubs alone.
  const uint32_t resets = bench->Snapshot(0).state.resets;
  // Any non-zero result is success here. VendorSettingTest pins the exact values: 1 after an
  // update, 2 when the hub already matched.
  EXPECT_NE(device.UpdateHubs(1), 0);
  EXPECT_EQ(HubSteps(window), (Steps{{msg::kCheckInfoSucceed, HubValue(1, 0x0123)}}));
  EXPECT_EQ(bench->Snapshot(0).state.resets, resets);
  EXPECT_TRUE(window.Progress().empty());
  EXPECT_EQ(device.m_hHub, 0u);
}

struct VendorCase {
  const char* name;
  const char* hubSetting;    // profile line
  const char* benchSetting;  // the hub's VendorSetting, or null: its flash from the tag on
  bool readFails;
  bool blockKnown;
  // Decides the expected result, the notices and whether the hub is reset.
  bool updated;
};

class VendorSettingTest : public MultiHubTest, public ::testing::WithParamInterface<VendorCase> {};

// The hub already runs the file, so its version and serial give no reason for an update and the
// vendor setting alone decides. Where the setting differs or cannot be compared, the hub is
// updated and no error is reported.
TEST_P(VendorSettingTest, DecidesWhetherAMatchingHubIsUpdated) {
  const VendorCase& c = GetParam();
  Prepare(1, c.hubSetting);
  RunImage(*bench, 0, device.m_firmwareImage);
  if (c.benchSetting != nullptr) bench->Set(0, "VendorSetting", c.benchSetting);
  if (c.readFails) bench->Set(0, "Fail.GetVendorSetting", "always");
  // Set after Prepare has checked the image, so the run starts without a known vendor block
  // although the image itself is unchanged.
  if (!c.blockKnown) device.m_nFirmwareBlock = kNoBlock;
  const uint32_t resets = bench->Snapshot(0).state.resets;

  EXPECT_EQ(device.UpdateHubs(1), c.updated ? 1 : 2);
  Steps expected;
  if (c.updated) {
    // The first notice differs from that of a blank hub: it names the vendor setting as the
    // reason, and its version is 0x0200 and not FFFF, because the hub already runs the file.
    expected = {{msg::kCheckVendorSettingFail, kFileVersion},
                {msg::kInitial, 0},
                {msg::kFirmwareUpdateSucceed, HubValue(1, kFileVersion)}};
  }
  expected.push_back({msg::kCheckInfoSucceed, HubValue(1, kFileVersion)});
  EXPECT_EQ(HubSteps(window), expected);
  EXPECT_EQ(bench->Snapshot(0).state.resets != resets, c.updated);
  EXPECT_TRUE(window.Errors().empty());
}

// SameBytes needs no bench setting: the hub answers from its flash, which holds the file itself,
// so the 16 bytes agree. The last three cases have nothing to compare with, because the read
// fails, the block is unknown or the length asked for is 257, and each of them leads to an update.
INSTANTIATE_TEST_SUITE_P(
    Cases, VendorSettingTest,
    ::testing::Values(VendorCase{"NoSettingToCheck", "", nullptr, false, true, false},
                      VendorCase{"SameBytes", "HUB Setting=16", nullptr, false, true, false},
                      VendorCase{"OtherBytes", "HUB Setting=4", "55 AA 02 01", false, true, true},
                      VendorCase{"UnreadableSetting", "HUB Setting=4", nullptr, true, true, true},
                      VendorCase{"NoVendorBlock", "HUB Setting=4", nullptr, false, false, true},
                      VendorCase{"BlockTooShort", "HUB Setting=257", nullptr, false, true, true}),
    [](const ::testing::TestParamInfo<VendorCase>& info) { return info.param.name; });

TEST_F(MultiHubTest, AHubWithAnIdentificationByteSeenBeforeIsSkipped) {
  Prepare(3);
  // The second hub repeats the byte of the first and is taken for the hub already done. The third
  // has a new byte and becomes the second hub of the run.
  const char* ids[] = {"7", "7", "9"};
  for (int hub = 0; hub < 3; ++hub) {
    bench->Set(hub, "IdByte", ids[hub]);
    Replug(*bench, hub);
  }
  // The hub count sees two hubs: the third fails the speed query of both
  // counts before it is found.
  bench->Set(2, "Fail.Speed", "2");
  const std::vector<uint8_t> untouched = bench->Flash(1);
  EXPECT_EQ(device.UpdateHubs(2), 1);
  EXPECT_TRUE(RunsTheFile(0));
  EXPECT_SAME_BYTES(bench->Flash(1), untouched);
  EXPECT_TRUE(RunsTheFile(2));
  // Drops the notices that come before each download, which leaves the successes and the closing
  // notice. The hub at index 2 is reported as number 2, since the skipped one does not count.
  Steps done;
  for (const auto& step : HubSteps(window)) {
    if (step.first != msg::kCheckFwInfoFail && step.first != msg::kInitial) done.push_back(step);
  }
  EXPECT_EQ(done, (Steps{{msg::kFirmwareUpdateSucceed, HubValue(1, kFileVersion)},
                         {msg::kFirmwareUpdateSucceed, HubValue(2, kFileVersion)},
                         {msg::kCheckInfoSucceed, HubValue(2, kFileVersion)}}));
  EXPECT_TRUE(window.Errors().empty());
}

// Two equal bytes of 7 make the second hub a repeat, but two zeros do not: zero stands for no
// identification, and both hubs are updated.
TEST_F(MultiHubTest, AZeroIdentificationByteTellsNothing) {
  Prepare(2);
  for (int hub = 0; hub < 2; ++hub) {
    bench->Set(hub, "IdByte", "0");
    Replug(*bench, hub);
  }
  EXPECT_EQ(device.UpdateHubs(2), 1);
  EXPECT_TRUE(RunsTheFile(0));
  EXPECT_TRUE(RunsTheFile(1));
}

// A fault set on the first hub: the bench key and the value that limits how often it strikes.
struct IdReadCase {
  const char* name;
  const char* key;
  const char* value;
};

class IdByteReadTest : public MultiHubTest, public ::testing::WithParamInterface<IdReadCase> {};

// The first hub's byte is misread, and after its update the hub comes back
// behind the second one, where the search meets it again. Taken for a
// further hub that already runs the file, it would end the run with success
// before the second hub was reached.
TEST_P(IdByteReadTest, AnIdentificationByteThatCannotBeTrustedEndsTheRun) {
  Prepare(2);
  // Blank, so that the reset after its update is its first one.
  RunImage(*bench, 0, std::vector<uint8_t>(kHubCodeSize, 0xFF));
  bench->Set(0, "ReturnAt", "1");
  bench->Set(0, GetParam().key, GetParam().value);
  EXPECT_EQ(device.UpdateHubs(2), 0);
  // The run has to end with an error and without the closing success notice, because the second
  // hub still has its old firmware.
  EXPECT_EQ(window.Errors(), std::vector<uint32_t>{msg::kDetectDeviceFail});
  for (const auto& step : HubSteps(window)) EXPECT_NE(step.first, msg::kCheckInfoSucceed);
  EXPECT_FALSE(RunsTheFile(1));
  EXPECT_EQ(device.m_hHub, 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, IdByteReadTest,
                         ::testing::Values(IdReadCase{"Corrupted", "Corrupt.ReadMem", "1"},
                                           IdReadCase{"Failed", "Fail.ReadMem", "1"}),
                         [](const ::testing::TestParamInfo<IdReadCase>& info) {
                           return info.param.name;
                         });

// The first hub is updated without waiting, and the wait for a count of 2 follows. The check made
// at once and those after polls 1 and 2 find one hub. The second appears during poll 3, so the
// next check succeeds and exactly three polls are counted.
TEST_F(MultiHubTest, WaitsForTheHubCountBetweenHubs) {
  Prepare(2);
  bench->Set(1, "Present", "0");
  // Created after Prepare, so it takes over from the fixture's clock for the update alone.
  PollClock polls;
  polls.onPoll = [&](int poll) {
    if (poll == 3) bench->Set(1, "Present", "1");
  };
  EXPECT_EQ(device.UpdateHubs(2), 1);
  EXPECT_EQ(polls.polls, 3);
  EXPECT_TRUE(RunsTheFile(0));
  EXPECT_TRUE(RunsTheFile(1));
}

TEST_F(MultiHubTest, AHubCountThatNeverComesReports41511AndKeepsTheHubsDone) {
  Prepare(2);
  bench->Set(1, "Present", "0");
  PollClock polls;
  EXPECT_EQ(device.UpdateHubs(2), 0);
  // 21 checks, the first at once.
  EXPECT_EQ(polls.polls, 20);
  // Twenty polls of 200 ms make 4 seconds of virtual time before the run gives up. The error
  // reaches both the window and the global code.
  EXPECT_EQ(window.Errors(), std::vector<uint32_t>{msg::kDetectDeviceFail});
  EXPECT_EQ(g_dwErrorCode, msg::kDetectDeviceFail);
  EXPECT_TRUE(RunsTheFile(0));
  // The success of the first hub stays the last status notice: a run that gives up posts no
  // closing one.
  EXPECT_EQ(HubSteps(window).back(),
            std::make_pair(static_cast<uint32_t>(msg::kFirmwareUpdateSucceed),
                           HubValue(1, kFileVersion)));
  EXPECT_EQ(device.m_hHub, 0u);
}

TEST_F(MultiHubTest, NoHubReports41511AndNothingElse) {
  Prepare(1);
  bench->Set(0, "Present", "0");
  EXPECT_EQ(device.UpdateHubs(1), 0);
  EXPECT_EQ(window.Errors(), std::vector<uint32_t>{msg::kDetectDeviceFail});
  EXPECT_TRUE(HubSteps(window).empty());
  // The one hub of a run is named by its place once it is found; before,
  // "Hub" alone would only stand under the failure as "Hub.".
  for (const std::string& text : window.texts) EXPECT_NE(text, "Hub");
}

// Nothing is updated, so the result is 0, yet no error is posted. The value 0xFFFF is a hub count
// of 0 in the top byte with the blank version below it.
TEST_F(MultiHubTest, ACountOfZeroOnlyPostsTheFinalNotice) {
  Prepare(1);
  EXPECT_EQ(device.UpdateHubs(0), 0);
  ASSERT_EQ(window.posted.size(), 1u);
  EXPECT_EQ(HubSteps(window), (Steps{{msg::kCheckInfoSucceed, 0xFFFF}}));
}

struct RecheckCase {
  const char* name;
  const char* key;
  const char* value;
  uint32_t error;
  // The version expected in lParam of the error message, as the hub reports it after the download
  // and without a hub number.
  uint16_t hubVersion;
};

class RecheckTest : public MultiHubTest, public ::testing::WithParamInterface<RecheckCase> {};

// The fault sits on the middle hub and outlasts its download, so the check afterwards fails. The
// hub before it keeps its update, and the one after it is never started.
TEST_P(RecheckTest, AFailedRecheckStopsTheRunAndKeepsTheHubsDone) {
  const RecheckCase& c = GetParam();
  Prepare(3);
  bench->Set(1, c.key, c.value);
  // The new setting takes effect when the hub powers on, as in MultiHubBench.
  Replug(*bench, 1);
  const std::vector<uint8_t> untouched = bench->Flash(2);
  EXPECT_EQ(device.UpdateHubs(3), 0);
  ASSERT_EQ(window.Errors(), std::vector<uint32_t>{c.error});
  EXPECT_EQ(g_dwErrorCode, c.error);
  for (const auto& n : window.posted) {
    if (n.message == WM_HUB_ERROR) {
      EXPECT_EQ(n.lParam, c.hubVersion);
    }
  }
  EXPECT_TRUE(RunsTheFile(0));
  EXPECT_SAME_BYTES(bench->Flash(2), untouched);
  const Steps steps = HubSteps(window);
  // The one success belongs to the first hub. The hub that fails its recheck gets no success
  // notice, and the run gets no closing one.
  EXPECT_EQ(std::count_if(steps.begin(), steps.end(),
                          [](const auto& s) { return s.first == msg::kFirmwareUpdateSucceed; }),
            1);
  EXPECT_EQ(std::count_if(steps.begin(), steps.end(),
                          [](const auto& s) { return s.first == msg::kCheckInfoSucceed; }),
            0);
  EXPECT_EQ(device.m_hHub, 0u);
}

// In the serial case the hub reports the file's version, 0x0200, so nothing but the serial can
// fail the recheck.
INSTANTIATE_TEST_SUITE_P(
    Cases, RecheckTest,
    ::testing::Values(
        // This hub reads its version where the image holds other bytes.
        RecheckCase{"Version", "FwVersionAddr", "9", msg::kRecheckFwInfoFail, 0x0403},
        RecheckCase{"Serial", "Serial", "aaaaaaaaaaaa", msg::kRecheckSnFail,
                    testing_support::MultiHubFixture::kFileVersion}),
    [](const ::testing::TestParamInfo<RecheckCase>& info) { return info.param.name; });

struct StepFailure {
  const char* name;
  const char* key;
  uint32_t error;
};

class StepFailureTest : public MultiHubTest, public ::testing::WithParamInterface<StepFailure> {};

TEST_P(StepFailureTest, AFailedUpdateOfAHubEndsTheRun) {
  Prepare(2);
  // The fault is permanent, so a repeated attempt cannot get past it. It is set on the second hub
  // alone, which lets the first one finish.
  bench->Set(1, GetParam().key, "always");
  EXPECT_EQ(device.UpdateHubs(2), 0);
  EXPECT_EQ(window.Errors(), std::vector<uint32_t>{GetParam().error});
  EXPECT_TRUE(RunsTheFile(0));
  // The failing hub has announced its start and nothing after it, so kInitial remains the last
  // status notice.
  EXPECT_EQ(HubSteps(window).back(), std::make_pair(static_cast<uint32_t>(msg::kInitial), 0u));
  EXPECT_EQ(device.m_hHub, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StepFailureTest,
    ::testing::Values(StepFailure{"RomCode", "Fail.FWReset", msg::kResetDeviceFail},
                      StepFailure{"Erase", "Fail.EraseFlash2", msg::kEraseFlashFail}),
    [](const ::testing::TestParamInfo<StepFailure>& info) { return info.param.name; });

// A run stopped with hubs left to update is no success, although no step of
// its own failed: it ends with the error of a stopped update.
TEST_F(MultiHubTest, AStopRequestStartsNoFurtherHubAndEndsAsAFailedUpdate) {
  Prepare(2);
  const std::vector<uint8_t> untouched = bench->Flash(1);
  // The stop is requested from within the success notice of the first hub, which puts it between
  // two hubs and not in the middle of a download.
  window.onPost = [&](uint32_t message, uintptr_t wParam) {
    if (message == WM_HUB_STATUS && wParam == msg::kFirmwareUpdateSucceed) window.stop = true;
  };
  EXPECT_EQ(device.UpdateHubs(2), 0);
  EXPECT_TRUE(RunsTheFile(0));
  EXPECT_SAME_BYTES(bench->Flash(1), untouched);
  EXPECT_EQ(window.Errors(), std::vector<uint32_t>{41706});
  EXPECT_EQ(g_dwErrorCode, 41706u);
}

// --- Level updates ----------------------------------------------------------

class LevelHubTest : public MultiHubTest {
 protected:
  // Hub 0 answers the EFUSE level's ids, hub 1 the firmware level's.
  void PrepareLevels(const std::string& levels) {
    // The extra text lands in the vendor section of the profile: the switch for level updates,
    // followed by the lines made by Level().
    Prepare(2, "Level Hub=1\n" + levels);
    bench->Set(0, "PID", "0x0632");
    bench->Set(1, "PID", "0x0630");
    // Prepare has given the device the image of version 0x0200. It is emptied so that whatever
    // image a level run uses must come from that level's own file.
    device.SetFirmwareImage({});
  }
  // Makes one profile line, such as "Hub Level2=" followed by the path of the file in the
  // temporary folder. The file need not exist, which the failure cases rely on.
  std::string Level(int n, const std::string& file) {
    return "Hub Level" + std::to_string(n) + "=" + (files / file) + "\n";
  }

  TempFolder files;
  // The tests compare the whole EFUSE dump with this vector, length included, so it must be
  // exactly as long as what the bench returns.
  const std::vector<uint8_t> efuse = {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80, 0x03, 0x0C,
                                      0x30, 0xC0, 0x11, 0x22, 0x44, 0x88, 0x00, 0x00, 0x00, 0x00,
                                      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01};
  // Its version differs from the fixture's 0x0200, so a notice with 0x0305 shows that the level's
  // file is what runs on the hub.
  const std::vector<uint8_t> firmware = HubImage(0x0305);
};

// Levels count down, and the highest one is the EFUSE level. With a single level there is no
// firmware level left, so hub 1 keeps its flash and no file is reported as loaded.
TEST_F(LevelHubTest, OneLevelOnlyBurnsTheEfuse) {
  files.WriteBytes("efuse.bin", efuse);
  PrepareLevels(Level(1, "efuse.bin"));
  const std::vector<uint8_t> flash = bench->Flash(1);
  EXPECT_EQ(device.UpdateLevelHubs(1), 1);
  EXPECT_EQ(bench->Dump(0, MediumKind::kEfuse), efuse);
  EXPECT_SAME_BYTES(bench->Flash(1), flash);
  EXPECT_TRUE(window.Of(WM_HUB_FILE_LOADED).empty());
  // The library's progress arrives through MultiHubProgress: a range, shares
  // and the version of the hub at the end.
  EXPECT_EQ(window.Of(WM_HUB_PROGRESS_RANGE).front(), 100u);
  EXPECT_FALSE(window.Progress().empty());
  EXPECT_EQ(HubSteps(window).back().first, static_cast<uint32_t>(msg::kShowFwVer));
  EXPECT_EQ(g_dwErrorCode, 0u);
}

TEST_F(LevelHubTest, TwoLevelsBurnTheEfuseThenUpdateTheFirmware) {
  files.WriteBytes("efuse.bin", efuse);
  files.WriteBytes("fw.bin", firmware);
  // Level 2 is handled first and burns the EFUSE, then level 1 supplies the firmware.
  PrepareLevels(Level(2, "efuse.bin") + Level(1, "fw.bin"));
  EXPECT_EQ(device.UpdateLevelHubs(2), 1);
  EXPECT_EQ(bench->Dump(0, MediumKind::kEfuse), efuse);
  const std::vector<uint8_t> flash = bench->Flash(1);
  // Compares just as many bytes as the image has, since the flash may be longer. The flash must
  // not be shorter than the image.
  EXPECT_TRUE(std::equal(firmware.begin(), firmware.end(), flash.begin()));
  EXPECT_EQ(device.m_firmwareImage, firmware);
  EXPECT_EQ(window.Of(WM_HUB_FILE_LOADED), std::vector<uint32_t>{1});
  const Steps steps = HubSteps(window);
  const auto initial = std::find(steps.begin(), steps.end(),
                                 std::make_pair(static_cast<uint32_t>(msg::kInitial), 0u));
  ASSERT_NE(initial, steps.end());
  // The closing notice of a level run carries the bare version, without the hub number that
  // UpdateHubs adds.
  EXPECT_EQ(steps.back(), std::make_pair(static_cast<uint32_t>(msg::kShowFwVer), 0x0305u));
  EXPECT_TRUE(window.Errors().empty());
}

TEST_F(LevelHubTest, EachLevelWriteLeavesAProductionRecordLine) {
  // The record lives beside the program, here beside the test binary, which
  // other tests of this suite append to from their own processes at the same
  // time: bin names of this test alone pick out its lines.
  files.WriteBytes("record-efuse.bin", efuse);
  files.WriteBytes("record-fw.bin", firmware);
  PrepareLevels(Level(2, "record-efuse.bin") + Level(1, "record-fw.bin"));
  const std::string record = GetModuleDir() + "Ambrevo-results.csv";
  // Reads the whole file anew at each call. If the record does not exist yet, the stream yields no
  // lines and the count is 0.
  auto linesOfThisTest = [&] {
    std::ifstream in(record, std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
      if (line.find(",record-") != std::string::npos) lines.push_back(line);
    return lines;
  };
  // The record keeps lines of earlier runs, so the new ones are found by position: with 4 matching
  // lines before, the run must bring the total to 6, and its lines are at index 4 and 5.
  const size_t before = linesOfThisTest().size();
  ASSERT_EQ(device.UpdateLevelHubs(2), 1);
  const std::vector<std::string> all = linesOfThisTest();
  // Has to stop the test on a mismatch, because the two lines are indexed next.
  ASSERT_EQ(all.size(), before + 2);
  const std::string efuseLine = all[before];
  const std::string firmwareLine = all[before + 1];
  EXPECT_NE(efuseLine.find(",dialog,"), std::string::npos) << efuseLine;
  EXPECT_NE(efuseLine.find(",record-efuse.bin,"), std::string::npos) << efuseLine;
  EXPECT_NE(firmwareLine.find(",record-fw.bin,"), std::string::npos) << firmwareLine;
  for (const std::string& line : {efuseLine, firmwareLine})
    EXPECT_NE(line.find(",0,PASS,"), std::string::npos) << line;
}

TEST_F(LevelHubTest, ALevelBelowTheFirmwareLevelIsOnlyLoaded) {
  const std::vector<uint8_t> last = {1, 2, 3, 4};
  files.WriteBytes("efuse.bin", efuse);
  files.WriteBytes("fw.bin", firmware);
  files.WriteBytes("last.bin", last);
  PrepareLevels(Level(3, "efuse.bin") + Level(2, "fw.bin") + Level(1, "last.bin"));
  EXPECT_EQ(device.UpdateLevelHubs(3), 1);
  EXPECT_EQ(bench->Dump(0, MediumKind::kEfuse), efuse);
  const std::vector<uint8_t> flash = bench->Flash(1);
  EXPECT_TRUE(std::equal(firmware.begin(), firmware.end(), flash.begin()));
  EXPECT_EQ(device.m_firmwareImage, last);
  EXPECT_EQ(window.Of(WM_HUB_FILE_LOADED), std::vector<uint32_t>{1});
  EXPECT_TRUE(window.Errors().empty());
}

struct LevelFailure {
  const char* name;
  uint32_t levels;
  bool efuseFile;
  bool firmwareFile;
  const char* hub1Fault;  // key set to "always" on the firmware level's hub
  bool efuseHub;
  uint32_t error;
  // Whether the EFUSE was already written when the run failed. A burnt EFUSE stays burnt, so a
  // failure at the firmware level does not take it back.
  bool efuseBurnt;
};

class LevelFailureTest : public LevelHubTest, public ::testing::WithParamInterface<LevelFailure> {};

TEST_P(LevelFailureTest, ReportsAndStops) {
  const LevelFailure& c = GetParam();
  if (c.efuseFile) files.WriteBytes("efuse.bin", efuse);
  if (c.firmwareFile) files.WriteBytes("fw.bin", firmware);
  // The profile names the files whether or not they were written, so a missing file shows up when
  // its level is reached. With one level, fw.bin is not named at all.
  PrepareLevels(c.levels == 2 ? Level(2, "efuse.bin") + Level(1, "fw.bin") : Level(1, "efuse.bin"));
  if (c.hub1Fault != nullptr) bench->Set(1, c.hub1Fault, "always");
  // Gives hub 0 a product id that neither level looks for, so the EFUSE level finds no hub.
  if (!c.efuseHub) bench->Set(0, "PID", "0x0633");
  const std::vector<uint8_t> flash = bench->Flash(1);
  EXPECT_EQ(device.UpdateLevelHubs(c.levels), 0);
  EXPECT_EQ(window.Errors(), std::vector<uint32_t>{c.error});
  EXPECT_EQ(g_dwErrorCode, c.error);
  EXPECT_EQ(bench->Dump(0, MediumKind::kEfuse) == efuse, c.efuseBurnt);
  // With a fault on hub 1 its update has already begun, so the state of its flash is left open. In
  // the other cases the run ends before touching it.
  if (c.hub1Fault == nullptr) {
    EXPECT_SAME_BYTES(bench->Flash(1), flash);
  }
}

// NoFirmwareFile expects a burnt EFUSE: the files are not looked up ahead of the run, so the
// missing one is noticed after the first level is done. Both missing files give the same error
// code, and efuseBurnt tells the two cases apart.
INSTANTIATE_TEST_SUITE_P(
    Cases, LevelFailureTest,
    ::testing::Values(
        LevelFailure{"NoEfuseFile", 2, false, true, nullptr, true, msg::kCannotFindFwFile, false},
        LevelFailure{"NoFirmwareFile", 2, true, false, nullptr, true, msg::kCannotFindFwFile, true},
        LevelFailure{"NoEfuseHub", 1, true, true, nullptr, false, msg::kUpdateEfuseDataFail, false},
        LevelFailure{"FirmwareUpdateFails", 2, true, true, "Fail.EraseFlash2", true,
                     msg::kUpdateFlashDataFail, true}),
    [](const ::testing::TestParamInfo<LevelFailure>& info) { return info.param.name; });

// Behaves like UpdateHubs with a count of 0: the result is 0, and the closing notice carries no
// hub and the blank version.
TEST_F(LevelHubTest, ZeroLevelsUpdateNothingAndSucceedNot) {
  PrepareLevels("");
  EXPECT_EQ(device.UpdateLevelHubs(0), 0);
  EXPECT_EQ(HubSteps(window), (Steps{{msg::kCheckInfoSucceed, 0xFFFF}}));
}
