// The gang update against an emulated bench of several hubs with the built hub
// library, in virtual time: every hub updated at the same time on a thread of
// its own, one hub's failure leaving the others updated, the first failure in
// location order as the result, the retry of the failed hubs only, the stop,
// a hub that comes back elsewhere, and the unattended run's report.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "devices/runs/gang_update.h"
#include "devices/runs/run_observer.h"
#include "files/file_helpers.h"
#include "res/strings.h"
#include "tests/devices/multi_hub_rig.h"
#include "tests/support/capture_stdout.h"

using testing_support::HubSteps;
using testing_support::kHubCodeSize;
using testing_support::RunImage;
using testing_support::TempFolder;
using testing_support::VirtualClock;

namespace {

// The profile's "Wait Time": the wait after each reset before the hub is
// searched again.
constexpr uint32_t kWaitTimeMs = 7;

// Virtual time, with a hook at every wait after a reset. Called from the hub
// threads at once, so the hook does its own locking.
class ResetWaitClock final : public platform::Clock {
 public:
  ResetWaitClock() : previous_(&platform::GetClock()) { platform::SetClock(this); }
  ~ResetWaitClock() override { platform::SetClock(previous_); }
  uint32_t TickMs() override { return static_cast<uint32_t>(nowMs_.load()); }
  void SleepMs(uint32_t ms) override {
    nowMs_ += ms;
    if (ms == kWaitTimeMs && onResetWait) onResetWait();
  }
  platform::LocalTime Now() override { return {}; }

  std::function<void()> onResetWait;

 private:
  platform::Clock* previous_;
  std::atomic<uint64_t> nowMs_{1000};
};

class GangUpdateTest : public testing_support::MultiHubFixture {
 protected:
  std::vector<GangHubState> States(const GangUpdate& gang) {
    std::vector<GangHubState> states;
    for (const GangHub& hub : gang.Hubs()) states.push_back(hub.state);
    return states;
  }
};

using State = GangHubState;

TEST_F(GangUpdateTest, UpdatesEveryHubAtTheSameTime) {
  VirtualClock clock;
  constexpr int kHubs = 4;
  Prepare(kHubs);
  GangUpdate gang(device);
  // Each hub waits, once it writes, until every hub writes: run one after
  // another, the first would wait for ever (the wait is bounded so that such
  // a fault fails the test instead of hanging it).
  std::mutex lock;
  std::condition_variable allWriting;
  std::vector<bool> writing(kHubs, false);
  bool allMet = true;
  RunObserverFunctions observer;
  observer.onHub = [&](size_t hub, const GangHub& view) {
    std::unique_lock<std::mutex> guard(lock);
    if (view.state != State::kWriting || writing[hub]) return;
    writing[hub] = true;
    allWriting.notify_all();
    if (!allWriting.wait_for(guard, std::chrono::seconds(30), [&] {
          return std::all_of(writing.begin(), writing.end(), [](bool w) { return w; });
        })) {
      allMet = false;
    }
  };
  gang.SetObserver(&observer);

  EXPECT_EQ(gang.Run(kHubs), 1);
  EXPECT_TRUE(allMet) << "the hubs were not written at the same time";
  EXPECT_EQ(States(gang), std::vector<State>(kHubs, State::kPass));
  for (int hub = 0; hub < kHubs; ++hub) EXPECT_TRUE(RunsTheFile(hub)) << hub;
  const std::vector<GangHub> hubs = gang.Hubs();
  for (size_t n = 0; n < hubs.size(); ++n) {
    EXPECT_EQ(hubs[n].location, "2-" + std::to_string(n + 1));
    EXPECT_EQ(hubs[n].serial, testing_support::kHubSerial);
    EXPECT_EQ(hubs[n].firmwareBefore, "FFFF");
    EXPECT_EQ(hubs[n].firmwareAfter, "0200");
    EXPECT_EQ(hubs[n].progress, 100u);
  }
  // The dialog's window hears only the end of the gang; each hub's steps went
  // to its own view.
  EXPECT_EQ(HubSteps(window), (std::vector<std::pair<uint32_t, uint32_t>>{
                                  {msg::kCheckInfoSucceed, (kHubs << 24) | kFileVersion}}));
  EXPECT_TRUE(window.Progress().empty());
  EXPECT_EQ(g_dwErrorCode, 0u);
  EXPECT_EQ(gang.ResultCode(), 0u);
  EXPECT_EQ(device.m_hHub, 0u);
}

// A row's state follows the steps its hub's flow reports: "reading" while
// the old firmware's tags are read and cleared, "erasing" only once the erase
// has begun.
TEST_F(GangUpdateTest, ARowsStateFollowsTheStepsOfItsHub) {
  VirtualClock clock;
  Prepare(2);
  std::mutex lock;
  std::vector<std::vector<State>> seen(2);
  std::vector<std::vector<uint32_t>> progress(2);
  GangUpdate gang(device);
  RunObserverFunctions observer1;
  observer1.onHub = [&](size_t hub, const GangHub& view) {
    std::lock_guard<std::mutex> guard(lock);
    if (seen[hub].empty() || seen[hub].back() != view.state) {
      seen[hub].push_back(view.state);
      progress[hub].push_back(view.progress);
    }
  };
  gang.SetObserver(&observer1);
  EXPECT_EQ(gang.Run(2), 1);
  const std::vector<State> steps = {State::kWaiting, State::kRomCode, State::kReading,
                                    State::kErasing, State::kWriting, State::kVerifying,
                                    State::kPass};
  for (size_t hub = 0; hub < seen.size(); ++hub) {
    EXPECT_EQ(seen[hub], steps) << hub;
    // The bar moves from the first step on, before the flash is written, and
    // never goes back.
    ASSERT_GE(progress[hub].size(), 2u);
    EXPECT_GT(progress[hub][1], 0u) << "at ROM code, hub " << hub;
    EXPECT_TRUE(testing_support::NeverGoesBack(progress[hub])) << hub;
  }
}

struct HubFault {
  const char* name;
  const char* key;
  const char* value;
  uint32_t error;
  // What the row adds to the error's text.
  const char* note = "";
};

class GangFaultTest : public GangUpdateTest, public ::testing::WithParamInterface<HubFault> {};

// A fault on the middle hub fails that hub alone: the hubs on either side are
// updated, checked and PASS, and the result is that hub's error.
TEST_P(GangFaultTest, AFailedHubLeavesTheOthersUpdated) {
  VirtualClock clock;
  const HubFault& c = GetParam();
  Prepare(3);
  bench->Set(1, c.key, c.value);
  const std::vector<uint8_t> untouched = bench->Flash(1);
  GangUpdate gang(device);
  EXPECT_EQ(gang.Run(3), 0);
  EXPECT_EQ(States(gang), (std::vector<State>{State::kPass, State::kFailed, State::kPass}));
  EXPECT_TRUE(RunsTheFile(0));
  EXPECT_TRUE(RunsTheFile(2));
  EXPECT_FALSE(RunsTheFile(1));
  const GangHub failed = gang.Hubs()[1];
  EXPECT_EQ(failed.errorCode, c.error);
  EXPECT_EQ(failed.errorText, LoadStringTextOneLine(c.error) + c.note);
  EXPECT_EQ(window.Errors(), std::vector<uint32_t>{c.error}) << "reported once, at the end";
  EXPECT_EQ(g_dwErrorCode, c.error);
  EXPECT_EQ(gang.ResultCode(), c.error);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GangFaultTest,
    ::testing::Values(
        HubFault{"Write", "Fail.WriteFlash2", "always", msg::kUpdateFlashDataFail},
        HubFault{"Erase", "Fail.EraseFlash2", "always", msg::kEraseFlashFail},
        HubFault{"ReadBack", "Fail.ReadFlash2", "always after 1", msg::kReadFlashFail},
        HubFault{"CorruptReadBack", "Corrupt.ReadFlash2", "always after 1", msg::kCompareDataFail},
        HubFault{"NeverBack", "NoReturn", "1", msg::kResetDeviceFail},
        HubFault{"Dropped", "DropAfter", "30", msg::kEraseFlashFail,
                 " The hub was removed during its update."},
        HubFault{"PowerLoss", "PowerCut", "3 erased", msg::kUpdateFlashDataFail}),
    [](const ::testing::TestParamInfo<HubFault>& info) { return info.param.name; });

// The hubs enumerate in the order of their numbers, but the result and the
// report go by location: hub 0 sits at the last port.
TEST_F(GangUpdateTest, TheFirstFailureInLocationOrderIsTheResult) {
  VirtualClock clock;
  Prepare(3);
  bench->Set(0, "Location", "2 9");
  bench->Set(0, "Fail.EraseFlash2", "always");
  bench->Set(2, "Fail.WriteFlash2", "always");
  GangUpdate gang(device);
  EXPECT_EQ(gang.Run(3), 0);
  const std::vector<GangHub> hubs = gang.Hubs();
  ASSERT_EQ(hubs.size(), 3u);
  EXPECT_EQ(hubs[0].location, "2-2");
  EXPECT_EQ(hubs[1].location, "2-3");
  EXPECT_EQ(hubs[2].location, "2-9");
  EXPECT_EQ(States(gang), (std::vector<State>{State::kPass, State::kFailed, State::kFailed}));
  EXPECT_EQ(g_dwErrorCode, static_cast<uint32_t>(msg::kUpdateFlashDataFail));

  uint32_t result = 0;
  const std::string err =
      testing_support::CaptureStderr([&] { result = ReportRunAccount(SummarizeGang(hubs)); });
  EXPECT_EQ(result, static_cast<uint32_t>(msg::kUpdateFlashDataFail));
  EXPECT_EQ(err,
            "hub 2-3: error 41706: Update Flash Data Fail!\n"
            "hub 2-9: error 41705: Erase Flash Fail!\n");
  EXPECT_TRUE(RunsTheFile(1));
}

TEST_F(GangUpdateTest, TheReportOfAGangThatPassedIsEmpty) {
  std::vector<GangHub> hubs(2);
  for (GangHub& hub : hubs) hub.state = State::kPass;
  uint32_t result = 1;
  EXPECT_EQ(testing_support::CaptureStderr([&] { result = ReportRunAccount(SummarizeGang(hubs)); }),
            "");
  EXPECT_EQ(result, 0u);
}

TEST_F(GangUpdateTest, ARetryUpdatesOnlyTheHubsThatFailed) {
  VirtualClock clock;
  Prepare(3);
  bench->Set(1, "Fail.WriteFlash2", "always");
  GangUpdate gang(device);
  ASSERT_EQ(gang.Run(3), 0);
  const uint32_t resets0 = bench->Snapshot(0).state.resets;
  const uint32_t resets2 = bench->Snapshot(2).state.resets;
  bench->Set(1, "Fail.WriteFlash2", "0");

  EXPECT_EQ(gang.RetryFailed(), 1);
  EXPECT_EQ(States(gang), std::vector<State>(3, State::kPass));
  EXPECT_TRUE(RunsTheFile(1));
  EXPECT_EQ(bench->Snapshot(0).state.resets, resets0);
  EXPECT_EQ(bench->Snapshot(2).state.resets, resets2);
  EXPECT_EQ(g_dwErrorCode, 0u) << "every hub of the gang passed now";
  EXPECT_EQ(HubSteps(window).back(), std::make_pair(static_cast<uint32_t>(msg::kCheckInfoSucceed),
                                                    (3u << 24) | kFileVersion));
}

// Boards taken out after a run: the places found empty are marked, a failed
// board put back and a new board where a passed one was are what a retry
// takes, and a place left empty holds nothing up.
TEST_F(GangUpdateTest, BoardsTakenOutAndPutBackDecideWhatARetryTakes) {
  VirtualClock clock;
  Prepare(3);
  bench->Set(1, "Fail.WriteFlash2", "always");
  GangUpdate gang(device);
  ASSERT_EQ(gang.Run(3), 0);
  bench->Set(1, "Fail.WriteFlash2", "0");
  EXPECT_EQ(gang.NotePresence(), 1u) << "the failed board, still there";

  bench->Plug(0, false);
  bench->Plug(1, false);
  EXPECT_EQ(gang.NotePresence(), 0u);
  EXPECT_EQ(States(gang), (std::vector<State>{State::kRemoved, State::kRemoved, State::kPass}));
  EXPECT_EQ(gang.ResultCode(), static_cast<uint32_t>(msg::kUpdateFlashDataFail))
      << "a failed board taken out still failed";

  // Back at place 0 a board with the old firmware: a new board, updated.
  bench->Load(0, qshub::emu::MediumKind::kFlash, testing_support::HubImage(0x0100));
  bench->Plug(0, true);
  EXPECT_EQ(gang.NotePresence(), 1u);
  EXPECT_EQ(gang.RetryFailed(), 0) << "the failed board is still out";
  EXPECT_EQ(States(gang), (std::vector<State>{State::kPass, State::kRemoved, State::kPass}));
  EXPECT_TRUE(RunsTheFile(0));

  bench->Plug(1, true);
  EXPECT_EQ(gang.RetryFailed(), 1);
  EXPECT_EQ(States(gang), std::vector<State>(3, State::kPass));
  EXPECT_TRUE(RunsTheFile(1));
}

TEST_F(GangUpdateTest, AStopEndsEveryHubsFlowAndNoneReportsPass) {
  VirtualClock clock;
  Prepare(3);
  GangUpdate gang(device);
  RunObserverFunctions observer2;
  observer2.onHub = [&](size_t, const GangHub& view) {
    if (view.state == State::kWriting) gang.RequestStop();
  };
  gang.SetObserver(&observer2);
  EXPECT_EQ(gang.Run(3), 0);
  // Stopped, not failed: the operator's stop is no fault of the hubs'.
  EXPECT_EQ(States(gang), std::vector<State>(3, State::kStopped));
  for (const GangHub& hub : gang.Hubs()) EXPECT_NE(hub.errorCode, 0u) << hub.location;
  for (int hub = 0; hub < 3; ++hub) EXPECT_FALSE(RunsTheFile(hub)) << hub;
  EXPECT_NE(g_dwErrorCode, 0u);
  // The record tells the stop from a fault, on every hub's line.
  std::istringstream record(programFolder.folder().ReadText("Ambrevo-results.csv"));
  int stopped = 0;
  for (std::string line; std::getline(record, line);) {
    if (line.find(",dialog,") == std::string::npos) continue;
    EXPECT_NE(line.find(",Stopped by the operator: "), std::string::npos) << line;
    ++stopped;
  }
  EXPECT_EQ(stopped, 3);
}

TEST_F(GangUpdateTest, TheDialogsStopRequestStopsTheGangToo) {
  VirtualClock clock;
  Prepare(2);
  GangUpdate gang(device);
  RunObserverFunctions observer3;
  observer3.onHub = [&](size_t, const GangHub& view) {
    if (view.state == State::kErasing) window.stop = true;
  };
  gang.SetObserver(&observer3);
  EXPECT_EQ(gang.Run(2), 0);
  EXPECT_EQ(States(gang), std::vector<State>(2, State::kStopped));
  window.stop = false;
}

// After its reset the hub comes back at another port: it is that hub's
// failure, and nobody takes it for a new hub.
TEST_F(GangUpdateTest, AHubThatComesBackElsewhereFailsWith41512) {
  ResetWaitClock clock;
  Prepare(3);
  // Blank hubs start in their ROM code: their only reset is the one after the
  // update, and the hook meets hub 1 right after it.
  for (int hub = 0; hub < 3; ++hub) RunImage(*bench, hub, std::vector<uint8_t>(kHubCodeSize, 0xFF));
  std::mutex lock;
  bool moved = false;
  clock.onResetWait = [&] {
    std::lock_guard<std::mutex> guard(lock);
    if (moved || bench->Snapshot(1).state.resets == 0) return;
    bench->Set(1, "Location", "2 12");
    moved = true;
  };
  GangUpdate gang(device);
  EXPECT_EQ(gang.Run(3), 0);
  EXPECT_TRUE(moved);
  EXPECT_EQ(States(gang), (std::vector<State>{State::kPass, State::kFailed, State::kPass}));
  EXPECT_EQ(gang.Hubs()[1].errorCode, static_cast<uint32_t>(msg::kResetDeviceFail));
  EXPECT_EQ(gang.Hubs()[1].location, "2-2");
  EXPECT_EQ(g_dwErrorCode, static_cast<uint32_t>(msg::kResetDeviceFail));
  EXPECT_EQ(bench->Snapshot(1).state.resets, 1u) << "nobody touched it after it moved";
}

TEST_F(GangUpdateTest, FewerHubsThanExpectedUpdateNone) {
  VirtualClock clock;
  Prepare(2);
  const std::vector<uint8_t> untouched = bench->Flash(0);
  GangUpdate gang(device);
  EXPECT_EQ(gang.Run(3), 0);
  EXPECT_EQ(clock.SleepsOf(200), 20u) << "looked for 4 s";
  EXPECT_TRUE(gang.Hubs().empty());
  EXPECT_EQ(window.Errors(), std::vector<uint32_t>{msg::kDetectDeviceFail});
  EXPECT_EQ(g_dwErrorCode, static_cast<uint32_t>(msg::kDetectDeviceFail));
  EXPECT_EQ(bench->Flash(0), untouched);
}

// A hub that one scan misses is found by the next: the gang starts whole.
TEST_F(GangUpdateTest, AHubMissedByOneScanIsFoundByTheNext) {
  VirtualClock clock;
  Prepare(2);
  bench->Set(1, "Fail.Open", "1");
  GangUpdate gang(device);
  EXPECT_EQ(gang.Run(2), 1);
  EXPECT_EQ(clock.SleepsOf(200), 1u);
  EXPECT_TRUE(RunsTheFile(0));
  EXPECT_TRUE(RunsTheFile(1));
}

TEST_F(GangUpdateTest, AHubThatRunsTheFileAlreadyPassesWithoutAnUpdate) {
  VirtualClock clock;
  Prepare(2);
  RunImage(*bench, 0, device.m_firmwareImage);
  const uint32_t resets = bench->Snapshot(0).state.resets;
  GangUpdate gang(device);
  EXPECT_EQ(gang.Run(2), 1);
  EXPECT_EQ(States(gang), std::vector<State>(2, State::kPass));
  EXPECT_EQ(bench->Snapshot(0).state.resets, resets);
  // The first runs what it ran, the second was written.
  const std::vector<GangHub> hubs = gang.Hubs();
  EXPECT_EQ(hubs[0].firmwareBefore, "0200");
  EXPECT_EQ(hubs[0].firmwareAfter, "0200");
  EXPECT_EQ(hubs[0].progress, 100u);
  EXPECT_EQ(hubs[1].firmwareBefore, "FFFF");
  EXPECT_EQ(hubs[1].firmwareAfter, "0200");
  EXPECT_TRUE(RunsTheFile(1));
}

// Every hub written leaves its own line: its location, its serial, its
// firmware before and after, its own result. The second hub sits at a port of
// the fifth level, which the library keeps above the bus number.
TEST_F(GangUpdateTest, EachHubLeavesItsOwnProductionRecordLine) {
  VirtualClock clock;
  Prepare(3);
  bench->Set(1, "Location", "0x0202 0x01020304");
  bench->Set(2, "Fail.EraseFlash2", "always");
  // The record lives in the fixture's program folder; the bin name picks out
  // this test's lines.
  TempFolder files;
  files.WriteBytes("gang-record.bin", device.m_firmwareImage);
  device.m_strFirmwarePath = files / "gang-record.bin";
  const std::string record = GetModuleDir() + "Ambrevo-results.csv";
  auto linesOfThisTest = [&] {
    std::ifstream in(record, std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
      if (line.find(",gang-record.bin,") != std::string::npos) lines.push_back(line);
    return lines;
  };
  const size_t before = linesOfThisTest().size();
  GangUpdate gang(device);
  EXPECT_EQ(gang.Run(3), 0);
  std::vector<std::string> lines = linesOfThisTest();
  ASSERT_EQ(lines.size(), before + 3);
  lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(before));
  EXPECT_EQ(gang.Hubs()[1].location, "2-1.2.3.4.2");
  for (const char* location : {",2-1,", ",2-1.2.3.4.2,", ",2-3,"}) {
    const auto line = std::find_if(lines.begin(), lines.end(), [&](const std::string& l) {
      return l.find(location) != std::string::npos;
    });
    ASSERT_NE(line, lines.end()) << location;
    EXPECT_NE(line->find(",dialog,"), std::string::npos) << *line;
    const bool failing = std::string(location) == ",2-3,";
    EXPECT_NE(line->find(failing ? ",41705," : ",0,PASS,"), std::string::npos) << *line;
    if (!failing) {
      EXPECT_NE(line->find(",123456789abc,FFFF,123456789abc,0200,"), std::string::npos) << *line;
    }
  }
}

}  // namespace
