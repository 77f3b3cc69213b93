// Finding, opening, counting, resetting and re-finding hubs on an emulated
// bench, with the program's own waits in virtual time.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "config/ic_type_ini.h"
#include "emulator/bench.h"
#include "hubaccess/notify.h"
#include "hubaccess/vek_fun.h"
#include "res/strings.h"
#include "tests/support/program_run.h"
#include "tests/support/recording_window.h"
#include "tests/support/temp_folder.h"
#include "tests/support/virtual_clock.h"

namespace {

using testing_support::Notification;
using testing_support::RecordingWindow;
using testing_support::TempFolder;
using testing_support::VirtualClock;

class DiscoveryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_dwErrorCode = 0;
    g_pIcTypeIni = new CIcTypeIni(profileFolder_.path());
    SetProfile("Wait Time", "700");
  }

  void TearDown() override {
    hub_.CloseHub();
    hub_.UnloadHubLibrary();
    delete g_pIcTypeIni;
    g_pIcTypeIni = nullptr;
    for (auto& slot : g_notifyWindows) slot = nullptr;
    unsetenv("QSHUB_BENCH");
    g_dwErrorCode = 0;
  }

  // A bench of `hubs` hubs with every bench timing at 0, bound to the library.
  void MakeBench(int hubs) {
    qshub::emu::CreateOptions options;
    options.hubs = hubs;
    options.fast = true;
    options.force = true;
    std::string error;
    ASSERT_TRUE(qshub::emu::CreateBench(benchFolder_.path(), options, &error)) << error;
    bench_ = std::make_unique<qshub::emu::Bench>(benchFolder_.path());
    setenv("QSHUB_BENCH", benchFolder_.path().c_str(), 1);
    ASSERT_TRUE(hub_.LoadHubLibraryFrom(testing_support::BuiltBinFolder()));
    hub_.ResolveFunctions();
  }

  void SetHub(int hub, const std::string& key, const std::string& value) {
    std::string error;
    ASSERT_TRUE(bench_->SetEntry(hub, key, value, &error)) << key << ": " << error;
  }

  void SetProfile(const std::string& key, const std::string& value) {
    g_pIcTypeIni->SetString("Ambrevo Config", key, value, true);
  }

  uint32_t HubLocationB() {
    uint32_t a = 0, b = 0;
    EXPECT_EQ(hub_.QsHub_GetLocation(hub_.m_hHub, &a, &b), 0);
    return b;
  }

  uint64_t SleptMs() const {
    const auto sleeps = clock_.Sleeps();
    return std::accumulate(sleeps.begin(), sleeps.end(), uint64_t{0});
  }

  VirtualClock clock_;
  TempFolder benchFolder_;
  TempFolder profileFolder_;
  std::unique_ptr<qshub::emu::Bench> bench_;
  CVekFun hub_;
};

TEST_F(DiscoveryTest, CountHubsCountsSuperSpeedFirstThenHighSpeed) {
  MakeBench(3);
  EXPECT_EQ(hub_.CountHubs(), 3);
  SetHub(0, "Speed", "2");
  SetHub(1, "Speed", "1");
  EXPECT_EQ(hub_.CountHubs(), 1) << "only the SuperSpeed hub counts while there is one";
  SetHub(2, "Speed", "2");
  EXPECT_EQ(hub_.CountHubs(), 3) << "high and full speed count when no SuperSpeed hub is left";
}

TEST_F(DiscoveryTest, MatchingCountCountsWhatTheSearchesAccept) {
  struct Case {
    const char* speeds;  // one digit per hub
    const char* vid;
    const char* ssPid;
    const char* hsPid;
    int matching;
  };
  const Case cases[] = {
      // Without ids the count is the one-hub count.
      {"333", "0", "0", "0", 3},
      {"213", "0", "0", "0", 1},
      {"212", "0", "0", "0", 3},
      // Hub 1 is another product at SuperSpeed; full speed never matches ids.
      {"333", "0x2C7E", "0x8620", "0", 2},
      {"221", "0x2C7E", "0", "0x0620", 2},
      {"322", "0x2C7E", "0x8620", "0x0620", 1},
      // High speed counts when no SuperSpeed hub matches the ids.
      {"322", "0x2C7E", "0x8630", "0x0620", 2},
      {"333", "0x2C7E", "0x8630", "0x0620", 1},
      {"222", "0x1234", "0x8620", "0x0620", 0},
  };
  MakeBench(3);
  for (const Case& c : cases) {
    const std::string label = std::string(c.speeds) + " " + c.vid + " " + c.ssPid + " " + c.hsPid;
    for (int hub = 0; hub < 3; ++hub) {
      const bool superSpeed = c.speeds[hub] == '3';
      SetHub(hub, "Speed", std::string(1, c.speeds[hub]));
      SetHub(hub, "PID", superSpeed ? (hub == 1 ? "0x8630" : "0x8620") : "0x0620");
    }
    SetProfile("Hub VID", c.vid);
    SetProfile("Hub SSPID", c.ssPid);
    SetProfile("HUB HSPID", c.hsPid);
    EXPECT_EQ(hub_.CountMatchingHubs(), c.matching) << label;
    const bool anyId = std::string(c.vid) != "0";
    EXPECT_EQ(hub_.CountHubs(), anyId ? 1 : c.matching) << label;
  }
}

TEST_F(DiscoveryTest, AnyConfiguredIdMakesTheCountOneAndTheRuleSilent) {
  MakeBench(2);
  EXPECT_TRUE(hub_.ViolatesOneHubRule());
  EXPECT_EQ(g_dwErrorCode, uint32_t{msg::kMoreThanOneDevice});
  g_dwErrorCode = 0;
  for (const char* key : {"Hub VID", "Hub SSPID", "HUB HSPID"}) {
    SetProfile(key, "0x12C7E");
    EXPECT_EQ(hub_.CountHubs(), 1) << key;
    EXPECT_FALSE(hub_.ViolatesOneHubRule()) << key;
    SetProfile(key, "0");
  }
  g_nBusType = BUS_PCIE;
  EXPECT_FALSE(hub_.ViolatesOneHubRule()) << "the rule holds for USB only";
  g_nBusType = BUS_USB;
  EXPECT_EQ(g_dwErrorCode, 0u);
}

TEST_F(DiscoveryTest, SearchesAcceptHubsByConfiguredIdsAndSpeed) {
  MakeBench(1);
  struct Case {
    const char* speed;
    const char* vid;
    const char* ssPid;
    const char* hsPid;
    bool superSpeed;
    bool highSpeed;
  };
  const Case cases[] = {
      {"3", "0", "0", "0", true, false},
      {"3", "0x2C7E", "0x8620", "0", true, false},
      {"3", "0x2C7E", "0x8630", "0", false, false},
      {"3", "0", "0x8620", "0", false, false},  // VID 0 with a product id wants VID 0
      {"2", "0", "0", "0", false, true},
      {"1", "0", "0", "0", false, true},
      {"1", "0x2C7E", "0", "0x0620", false, false},  // full speed only without ids
      {"2", "0x2C7E", "0", "0x0620", false, true},
      {"2", "0x2C7E", "0", "0x0630", false, false},
  };
  for (const Case& c : cases) {
    SetHub(0, "Speed", c.speed);
    SetHub(0, "PID", std::string(c.speed) == "3" ? "0x8620" : "0x0620");
    SetProfile("Hub VID", c.vid);
    SetProfile("Hub SSPID", c.ssPid);
    SetProfile("HUB HSPID", c.hsPid);
    const std::string label = std::string(c.speed) + " " + c.vid + " " + c.ssPid + " " + c.hsPid;
    EXPECT_EQ(hub_.OpenSuperSpeedHub(), c.superSpeed ? 1 : 0) << label;
    EXPECT_EQ(hub_.m_hHub != 0, c.superSpeed) << label;
    hub_.CloseHub();
    EXPECT_EQ(hub_.OpenHighSpeedHub(), c.highSpeed ? 1 : 0) << label;
    hub_.CloseHub();
    EXPECT_EQ(hub_.m_hHub, 0u);
  }
}

TEST_F(DiscoveryTest, HighSpeedOpenThatCannotEnableVendorCommandsLeavesNoHandle) {
  MakeBench(1);
  SetHub(0, "Speed", "2");
  SetHub(0, "Fail.VdCmdEnable", "1");
  EXPECT_EQ(hub_.OpenHighSpeedHub(), 0);
  EXPECT_EQ(hub_.m_hHub, 0u);
  EXPECT_EQ(hub_.OpenHighSpeedHub(), 1) << "the hub itself is fine";
}

TEST_F(DiscoveryTest, FindSkipsUnwantedHubsAndAdvancesTheIndex) {
  MakeBench(3);
  SetHub(0, "Speed", "2");
  SetHub(1, "Speed", "2");
  uint32_t index = 0;
  ASSERT_EQ(hub_.FindSuperSpeedHub(index), 1);
  EXPECT_EQ(index, 2u);
  EXPECT_EQ(HubLocationB(), 3u);
}

TEST_F(DiscoveryTest, NoHubReportsDetectFailOnUpdateOpen) {
  MakeBench(1);
  SetHub(0, "Present", "0");
  RecordingWindow window;
  EXPECT_EQ(hub_.OpenHubForUpdate(), 0);
  EXPECT_EQ(g_dwErrorCode, uint32_t{msg::kDetectDeviceFail});
  EXPECT_EQ(hub_.m_hHub, 0u);
}

TEST_F(DiscoveryTest, UpdateOpenBringsARunningHubIntoRomCode) {
  MakeBench(1);
  RecordingWindow window;
  ASSERT_EQ(hub_.OpenHubForUpdate(), 1);
  EXPECT_EQ(hub_.m_bRomCodeReady, 0) << "the hub ran its firmware and was reset";
  EXPECT_EQ(hub_.IsRomCodeMode(), 1);
  const std::vector<Notification> expected = {{WM_HUB_PROGRESS, 10, 0}, {WM_HUB_PROGRESS, 20, 0}};
  EXPECT_EQ(window.posted, expected);
  EXPECT_EQ(clock_.Sleeps(), std::vector<uint32_t>{700}) << "one pass of the wait time";
}

TEST_F(DiscoveryTest, HubAlreadyInRomCodeNeedsNoReset) {
  MakeBench(1);
  SetHub(0, "RomCode", "1");
  std::string error;
  // RomCode takes effect when the hub is plugged in again.
  ASSERT_TRUE(bench_->Plug(0, false, &error)) << error;
  ASSERT_TRUE(bench_->Plug(0, true, &error)) << error;
  ASSERT_EQ(hub_.OpenAnyHub(), 1);
  EXPECT_EQ(hub_.EnterRomCodeMode(), 1);
  EXPECT_EQ(hub_.m_bRomCodeReady, 1);
  EXPECT_TRUE(clock_.Sleeps().empty());
}

TEST_F(DiscoveryTest, QuickResetHubIsAwaitedFor1024Ms) {
  MakeBench(1);
  SetHub(0, "QuickReset", "1");
  ASSERT_EQ(hub_.OpenAnyHub(), 1);
  ASSERT_EQ(hub_.ResetAndReopen(kResetFirmwareToRom), 1);
  EXPECT_EQ(clock_.Sleeps(), std::vector<uint32_t>{1024});
  hub_.CloseHub();
  // The short wait belongs to the firmware reset only.
  ASSERT_EQ(hub_.OpenAnyHub(), 1);
  ASSERT_EQ(hub_.ResetAndReopen(kResetSoftware), 1);
  EXPECT_EQ(clock_.Sleeps().back(), 700u);
}

TEST_F(DiscoveryTest, AHubAtAnotherLocationIsSkipped) {
  MakeBench(2);
  // The hub to reset is the second; the first answers the search first.
  uint32_t index = 1;
  ASSERT_EQ(hub_.FindSuperSpeedHub(index), 1);
  ASSERT_EQ(HubLocationB(), 2u);
  ASSERT_EQ(hub_.ResetAndReopen(kResetSoftware), 1);
  EXPECT_EQ(HubLocationB(), 2u);
  EXPECT_EQ(clock_.Sleeps(), (std::vector<uint32_t>{700, 50}));
}

TEST_F(DiscoveryTest, AHighSpeedHubIsFoundAgainAfterAReset) {
  struct Case {
    const char* speeds;  // one digit per hub
    uint32_t target;
    std::vector<uint32_t> sleeps;
  };
  // The SuperSpeed search of each look walks past every high-speed hub; the
  // high-speed search must still start where it started.
  const Case cases[] = {
      {"2", 0, {700}},      {"1", 0, {700}},       {"22", 1, {700, 50}},
      {"32", 1, {700, 50}}, {"232", 2, {700, 50}},
  };
  for (const Case& c : cases) {
    const int hubs = static_cast<int>(std::string(c.speeds).size());
    MakeBench(hubs);
    for (int hub = 0; hub < hubs; ++hub) SetHub(hub, "Speed", std::string(1, c.speeds[hub]));
    uint32_t index = c.target;
    ASSERT_EQ(hub_.FindNextHub(index), 1) << c.speeds;
    const uint32_t location = HubLocationB();
    ASSERT_EQ(location, c.target + 1) << c.speeds;
    const size_t before = clock_.Sleeps().size();
    EXPECT_EQ(hub_.ResetAndReopen(kResetFirmwareToRom), 1) << c.speeds;
    EXPECT_EQ(HubLocationB(), location) << c.speeds;
    EXPECT_EQ(hub_.IsRomCodeMode(), 1) << c.speeds;
    const std::vector<uint32_t> sleeps = clock_.Sleeps();
    EXPECT_EQ(std::vector<uint32_t>(sleeps.begin() + static_cast<long>(before), sleeps.end()),
              c.sleeps)
        << c.speeds;
    hub_.CloseHub();
    hub_.UnloadHubLibrary();
  }
}

TEST_F(DiscoveryTest, HubThatComesBackAtAnotherIndexIsFoundByItsLocation) {
  MakeBench(3);
  SetHub(0, "ReturnAt", "2");
  ASSERT_EQ(hub_.OpenAnyHub(), 1);
  ASSERT_EQ(HubLocationB(), 1u);
  ASSERT_EQ(hub_.ResetAndReopen(kResetSoftware), 1);
  EXPECT_EQ(HubLocationB(), 1u);
}

TEST_F(DiscoveryTest, HubThatNeverComesBackFailsAfterTwentyPasses) {
  MakeBench(1);
  SetHub(0, "NoReturn", "1");
  ASSERT_EQ(hub_.OpenAnyHub(), 1);
  EXPECT_EQ(hub_.ResetAndReopen(kResetSoftware), 0);
  EXPECT_EQ(clock_.Sleeps(), std::vector<uint32_t>(20, 700));
  EXPECT_EQ(hub_.m_hHub, 0u);
}

TEST_F(DiscoveryTest, FailedResetsAreRetriedThreeTimes) {
  MakeBench(1);
  SetHub(0, "Fail.SWReset", "always");
  ASSERT_EQ(hub_.OpenAnyHub(), 1);
  EXPECT_EQ(hub_.ResetAndReopen(kResetSoftware), 0);
  EXPECT_EQ(clock_.Sleeps(), std::vector<uint32_t>(3, 128));
  EXPECT_EQ(hub_.m_hHub, 0u);
}

TEST_F(DiscoveryTest, StopRequestEndsTheResetAtOnceWithoutAnError) {
  MakeBench(1);
  RecordingWindow window;
  window.stop = true;
  ASSERT_EQ(hub_.OpenAnyHub(), 1);
  EXPECT_EQ(hub_.ResetAndReopen(kResetSoftware), 0);
  EXPECT_TRUE(clock_.Sleeps().empty());
  EXPECT_EQ(g_dwErrorCode, 0u);
  EXPECT_TRUE(window.posted.empty());
}

}  // namespace
