// The continuous line station against an emulated bench of several hubs with
// the built hub library, in virtual time, with the test as the operator who
// takes boards out and puts others in: a slot that starts by itself, keeps
// its verdict until its board is taken out, counts each board put in as a new
// unit, passes a board that runs the file already without writing it, goes
// on beside a slot whose boards all fail, shows the operator's stop as a
// stop, and ends after a set number of units with the first failure.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "devices/runs/line_station.h"
#include "devices/runs/run_observer.h"
#include "devices/runs/slot_assignment.h"
#include "files/file_helpers.h"
#include "res/strings.h"
#include "tests/devices/multi_hub_rig.h"
#include "tests/support/capture_stdout.h"

using testing_support::HubImage;
using testing_support::TempFolder;

namespace {

// Virtual time: every wait passes at once. An idle slot looks for its board
// over and over, so each wait lets the other threads run and tells the test,
// which waits for what the station does.
class StationClock final : public platform::Clock {
 public:
  explicit StationClock(std::function<void()> onSleep)
      : onSleep_(std::move(onSleep)), guard_(*this) {}
  uint32_t TickMs() override { return static_cast<uint32_t>(nowMs_.load()); }
  void SleepMs(uint32_t ms) override {
    nowMs_ += ms;
    if (ms == kSlotWatchPollMs) ++watchPolls_;
    onSleep_();
    std::this_thread::yield();
  }
  platform::LocalTime Now() override { return {}; }
  uint64_t WatchPolls() const { return watchPolls_.load(); }

 private:
  std::function<void()> onSleep_;
  std::atomic<uint64_t> nowMs_{1000};
  std::atomic<uint64_t> watchPolls_{0};
  testing_support::ClockGuard guard_;
};

// What an old board runs: another version than the file's.
constexpr uint16_t kOldVersion = 0x0100;

class LineStationTest : public testing_support::MultiHubFixture {
 protected:
  void TearDown() override {
    if (worker_.joinable()) {
      station->RequestStop();
      worker_.join();
    }
    MultiHubFixture::TearDown();
  }

  // A bench of `hubs` boards with old firmware, each in a slot of its own (bench hub n
  // at 2-(n+1) is slot n), and the station over them. The record's lines of
  // this test carry a bin name of its own.
  void PrepareStation(int hubs) {
    Prepare(hubs);
    for (int n = 0; n < hubs; ++n) testing_support::RunImage(*bench, n, HubImage(kOldVersion));
    binName_ =
        std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + ".bin";
    // A case of a table is named "Test/Case".
    std::replace(binName_.begin(), binName_.end(), '/', '-');
    files_.WriteBytes(binName_, device.m_firmwareImage);
    device.m_strFirmwarePath = files_ / binName_;
    // The record lives beside the test binary and outlives each run.
    earlierLines_ = AllRecordLines().size();
    std::vector<std::string> present;
    for (int n = 0; n < hubs; ++n) present.push_back("2-" + std::to_string(n + 1));
    station = std::make_unique<LineStation>(
        device, AssignSlots({}, present, static_cast<size_t>(hubs)).slots);
    observer_.onSlot = [this](size_t slot, const StationSlot& view) {
      if (onView) onView(slot, view);
      Wake();
    };
    station->SetObserver(&observer_);
  }

  void Start(uint64_t unitLimit = 0) {
    unitLimit_ = unitLimit;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ended_ = false;
    }
    worker_ = std::thread([this, unitLimit] {
      const uint32_t code = station->Run(unitLimit);
      std::lock_guard<std::mutex> lock(mutex_);
      result_ = code;
      ended_ = true;
      woken_.notify_all();
    });
  }
  // Waits for the run's end; its result.
  uint32_t Ended() {
    EXPECT_TRUE(Await([this] { return ended_; })) << "the run did not end";
    worker_.join();
    return result_;
  }

  // Waits until `done` holds; a bound on real time makes a station that
  // never gets there a failure instead of a hang.
  bool Await(const std::function<bool()>& done) {
    std::unique_lock<std::mutex> lock(mutex_);
    return woken_.wait_for(lock, std::chrono::seconds(60), done);
  }
  void Wake() {
    std::lock_guard<std::mutex> lock(mutex_);
    woken_.notify_all();
  }

  StationSlot Slot(size_t slot) { return station->Slots()[slot]; }
  bool PhaseIs(size_t slot, SlotPhase phase) { return Slot(slot).phase == phase; }
  bool Verdict(size_t slot) {
    const SlotPhase phase = Slot(slot).phase;
    return phase == SlotPhase::kPassed || phase == SlotPhase::kFailed ||
           phase == SlotPhase::kAlreadyCurrent || phase == SlotPhase::kStopped;
  }
  // Waits while the idle slots look for their boards `polls` more times.
  void LetSlotsWatch(uint64_t polls) {
    const uint64_t until = clock.WatchPolls() + polls;
    EXPECT_TRUE(Await([&] { return clock.WatchPolls() >= until; }));
  }

  void TakeOut(int hub) {
    qshub::emu::Bench direct(bench->dir());
    std::string error;
    EXPECT_TRUE(direct.Plug(hub, false, &error)) << error;
  }
  // Another board, with old firmware, into the socket of bench hub `hub`.
  void PutIn(int hub, uint16_t version = kOldVersion) {
    bench->Load(hub, qshub::emu::MediumKind::kFlash, HubImage(version));
    qshub::emu::Bench direct(bench->dir());
    std::string error;
    EXPECT_TRUE(direct.Plug(hub, true, &error)) << error;
  }
  // The operator's swap once a slot shows its verdict: the board out, the
  // slot empty, another board in. Once the run has begun all its units, a
  // slot no longer looks whether its board is gone.
  void Swap(int hub) {
    TakeOut(hub);
    EXPECT_TRUE(Await([&] {
      uint64_t begun = 0;
      for (const StationSlot& slot : station->Slots()) begun += slot.units;
      return PhaseIs(static_cast<size_t>(hub), SlotPhase::kEmpty) ||
             (unitLimit_ != 0 && begun >= unitLimit_);
    }));
    PutIn(hub);
  }

  // The lines of this test's run in the production record.
  std::vector<std::string> RecordLines() {
    std::vector<std::string> lines = AllRecordLines();
    lines.erase(lines.begin(),
                lines.begin() + static_cast<std::ptrdiff_t>(std::min(earlierLines_, lines.size())));
    return lines;
  }
  // Those of this test, of its earlier runs too.
  std::vector<std::string> AllRecordLines() {
    std::ifstream in(GetModuleDir() + "Ambrevo-results.csv", std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
      if (line.find("," + binName_ + ",") != std::string::npos) lines.push_back(line);
    }
    return lines;
  }

  StationClock clock{[this] {
    if (onSleep) onSleep();
    Wake();
  }};
  std::unique_ptr<LineStation> station;
  std::function<void(size_t, const StationSlot&)> onView;
  // Called on every wait of every thread; set before Start.
  std::function<void()> onSleep;

 private:
  RunObserverFunctions observer_;
  TempFolder files_;
  std::string binName_;
  size_t earlierLines_ = 0;
  std::thread worker_;
  std::mutex mutex_;
  std::condition_variable woken_;
  uint64_t unitLimit_ = 0;
  bool ended_ = false;
  uint32_t result_ = 0;
};

// The operator is quicker than the slot's look: the passed board is out and
// another, with old firmware, in before the slot looks again. The socket never
// showed empty, yet the new board is a new unit, not a second pass.
TEST_F(LineStationTest, ABoardSwappedBetweenTwoLooksIsANewUnit) {
  PrepareStation(1);
  std::atomic<bool> swapped{false};
  // On the slot's own thread, as its verdict is shown: it cannot look while
  // the listener runs.
  onView = [&](size_t, const StationSlot& view) {
    if (view.phase == SlotPhase::kPassed && view.units == 1 && !swapped.exchange(true)) {
      TakeOut(0);
      PutIn(0);
    }
  };
  Start();
  ASSERT_TRUE(Await([&] { return Slot(0).units == 2 && Verdict(0); }))
      << "the second board was taken for the first";
  EXPECT_EQ(Slot(0).phase, SlotPhase::kPassed);
  EXPECT_EQ(Slot(0).slotCounts.passed, 2u);
  EXPECT_TRUE(RunsTheFile(0));
  EXPECT_EQ(RecordLines().size(), 2u);
}

TEST_F(LineStationTest, ABoardPutInStartsByItselfAndPasses) {
  PrepareStation(2);
  TakeOut(0);
  const std::vector<uint8_t> other = bench->Flash(1);
  TakeOut(1);
  Start();
  LetSlotsWatch(10);
  EXPECT_TRUE(PhaseIs(0, SlotPhase::kEmpty));
  EXPECT_EQ(Slot(0).units, 0u);

  PutIn(0);
  ASSERT_TRUE(Await([&] { return Verdict(0); }));
  const StationSlot slot = Slot(0);
  EXPECT_EQ(slot.phase, SlotPhase::kPassed);
  EXPECT_EQ(slot.location, "2-1");
  EXPECT_EQ(slot.units, 1u);
  EXPECT_EQ(slot.hub.state, GangHubState::kPass);
  EXPECT_EQ(slot.hub.serial, testing_support::kHubSerial);
  EXPECT_EQ(slot.hub.firmwareBefore, "0100");
  EXPECT_EQ(slot.hub.firmwareAfter, "0200");
  EXPECT_EQ(slot.hub.progress, 100u);
  EXPECT_EQ(slot.slotCounts.passed, 1u);
  EXPECT_EQ(slot.totalCounts.passed, 1u);
  EXPECT_TRUE(RunsTheFile(0));
  // The other slot's socket stayed empty and its slot waiting.
  EXPECT_TRUE(PhaseIs(1, SlotPhase::kEmpty));
  EXPECT_EQ(bench->Flash(1), other);

  station->RequestStop();
  EXPECT_EQ(Ended(), 0u);
  EXPECT_EQ(g_dwErrorCode, 0u);
  const std::vector<std::string> lines = RecordLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(",dialog slot 1,"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find(",2-1,123456789abc,0100,123456789abc,0200,"), std::string::npos)
      << lines[0];
  EXPECT_NE(lines[0].find(",0,PASS,"), std::string::npos) << lines[0];
}

// The board's resets during its own update (into its ROM code, and into the
// new firmware) are that unit's; after its verdict the slot waits for the
// board to be taken out and neither counts nor touches it again.
TEST_F(LineStationTest, TheVerdictStaysUntilTheBoardIsTakenOut) {
  PrepareStation(1);
  const uint32_t resetsBefore = bench->Snapshot(0).state.resets;
  Start();
  ASSERT_TRUE(Await([&] { return Verdict(0); }));
  const uint32_t resetsAfter = bench->Snapshot(0).state.resets;
  EXPECT_GE(resetsAfter, resetsBefore + 2) << "the update reset the board";
  LetSlotsWatch(50);
  StationSlot slot = Slot(0);
  EXPECT_EQ(slot.phase, SlotPhase::kPassed);
  EXPECT_EQ(slot.units, 1u);
  EXPECT_EQ(bench->Snapshot(0).state.resets, resetsAfter);
  EXPECT_EQ(RecordLines().size(), 1u);

  TakeOut(0);
  ASSERT_TRUE(Await([&] { return PhaseIs(0, SlotPhase::kEmpty); }));
  slot = Slot(0);
  EXPECT_EQ(slot.units, 1u);
  EXPECT_EQ(slot.slotCounts.passed, 1u);
  station->RequestStop();
  EXPECT_EQ(Ended(), 0u);
}

TEST_F(LineStationTest, ABoardTakenOutAndAnotherPutInIsANewUnit) {
  PrepareStation(1);
  Start();
  ASSERT_TRUE(Await([&] { return Verdict(0); }));
  Swap(0);
  ASSERT_TRUE(Await([&] { return Slot(0).units == 2 && Verdict(0); }));
  const StationSlot slot = Slot(0);
  EXPECT_EQ(slot.phase, SlotPhase::kPassed);
  EXPECT_EQ(slot.slotCounts.passed, 2u);
  EXPECT_EQ(slot.totalCounts.passed, 2u);
  EXPECT_EQ(slot.totalCounts.failed, 0u);
  EXPECT_EQ(RecordLines().size(), 2u);
  station->RequestStop();
  EXPECT_EQ(Ended(), 0u);
}

// Taken out and put back without being touched, the same board is a unit of
// its own again: it runs the file, so it is shown as such and not written.
TEST_F(LineStationTest, ABoardThatRunsTheFileIsShownAsSuchNotWrittenAndRecorded) {
  PrepareStation(1);
  testing_support::RunImage(*bench, 0, device.m_firmwareImage);
  const uint32_t resets = bench->Snapshot(0).state.resets;
  Start();
  ASSERT_TRUE(Await([&] { return Verdict(0); }));
  StationSlot slot = Slot(0);
  EXPECT_EQ(slot.phase, SlotPhase::kAlreadyCurrent);
  EXPECT_EQ(slot.hub.firmwareBefore, "0200");
  EXPECT_EQ(slot.hub.firmwareAfter, "0200");
  EXPECT_EQ(slot.slotCounts.passed, 1u);
  EXPECT_EQ(bench->Snapshot(0).state.resets, resets);

  TakeOut(0);
  ASSERT_TRUE(Await([&] { return PhaseIs(0, SlotPhase::kEmpty); }));
  qshub::emu::Bench direct(bench->dir());
  std::string error;
  ASSERT_TRUE(direct.Plug(0, true, &error)) << error;
  ASSERT_TRUE(Await([&] { return Slot(0).units == 2 && Verdict(0); }));
  slot = Slot(0);
  EXPECT_EQ(slot.phase, SlotPhase::kAlreadyCurrent);
  EXPECT_EQ(slot.slotCounts.passed, 2u);
  EXPECT_EQ(bench->Snapshot(0).state.resets, resets) << "nothing was written";
  station->RequestStop();
  EXPECT_EQ(Ended(), 0u);
  // Every unit counted has its line: checked at this place and time, the
  // firmware it ran before and after the same.
  const std::vector<std::string> lines = RecordLines();
  ASSERT_EQ(lines.size(), 2u);
  for (const std::string& line : lines) {
    EXPECT_NE(line.find(",2-1,123456789abc,0200,123456789abc,0200,"), std::string::npos) << line;
    EXPECT_NE(line.find(",0,PASS,"), std::string::npos) << line;
  }
}

// What happens at a slot whose board passed, while the board sits there: a
// status read that fails or comes back wrong is no empty socket and no new
// board; the same board re-seated between two looks is a new unit (with its
// line); nothing else counts.
struct AfterPass {
  const char* name;
  enum class Act { kNothing, kFailStatus, kCorruptStatus, kReseat } act;
  uint64_t units;      // begun in the slot, the first included
  SlotPhase phase;     // the slot's at the end
  size_t recordLines;  // of the run
};

class LineStationAfterPassTest : public LineStationTest,
                                 public ::testing::WithParamInterface<AfterPass> {};

TEST_P(LineStationAfterPassTest, OnlyABoardTakenOutOrReseatedEndsTheVerdict) {
  const AfterPass& c = GetParam();
  PrepareStation(1);
  Start();
  ASSERT_TRUE(Await([&] { return Verdict(0); }));
  ASSERT_EQ(Slot(0).phase, SlotPhase::kPassed);
  switch (c.act) {
    case AfterPass::Act::kNothing:
      break;
    case AfterPass::Act::kFailStatus:
      bench->Set(0, "Fail.Status", "always");
      break;
    case AfterPass::Act::kCorruptStatus:
      bench->Set(0, "Corrupt.Status", "always");
      break;
    case AfterPass::Act::kReseat: {
      TakeOut(0);
      qshub::emu::Bench direct(bench->dir());
      std::string error;
      EXPECT_TRUE(direct.Plug(0, true, &error)) << error;
      break;
    }
  }
  LetSlotsWatch(30);
  ASSERT_TRUE(Await([&] { return Slot(0).units == c.units && Verdict(0); }))
      << Slot(0).units << " units";
  for (const char* fault : {"Fail.Status", "Corrupt.Status"}) bench->Set(0, fault, "0");
  LetSlotsWatch(10);
  const StationSlot slot = Slot(0);
  EXPECT_EQ(slot.units, c.units);
  EXPECT_EQ(slot.phase, c.phase);
  EXPECT_EQ(slot.slotCounts.passed, c.units);
  EXPECT_EQ(slot.slotCounts.failed, 0u);
  EXPECT_TRUE(RunsTheFile(0));
  station->RequestStop();
  EXPECT_EQ(Ended(), 0u);
  EXPECT_EQ(RecordLines().size(), c.recordLines);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LineStationAfterPassTest,
    ::testing::Values(
        AfterPass{"StatusReadFails", AfterPass::Act::kFailStatus, 1, SlotPhase::kPassed, 1},
        AfterPass{"StatusReadCorrupt", AfterPass::Act::kCorruptStatus, 1, SlotPhase::kPassed, 1},
        AfterPass{"NothingHappens", AfterPass::Act::kNothing, 1, SlotPhase::kPassed, 1},
        AfterPass{"ReseatedBetweenTwoLooks", AfterPass::Act::kReseat, 2, SlotPhase::kAlreadyCurrent,
                  2}),
    [](const ::testing::TestParamInfo<AfterPass>& info) { return info.param.name; });

// A socket that no slot held when the station started takes the first free
// slot as soon as a board is in it, and that board is served at once.
TEST_F(LineStationTest, ASocketFirstSeenWhileRunningTakesTheFirstFreeSlot) {
  PrepareStation(2);
  TakeOut(1);
  station = std::make_unique<LineStation>(device, std::vector<std::string>{"2-1", ""});
  RunObserverFunctions told;
  std::mutex lock;
  std::vector<std::string> placed;
  told.onSlot = [&](size_t slot, const StationSlot& view) {
    std::lock_guard<std::mutex> guard(lock);
    if (slot == 1 && !view.location.empty() && placed.empty()) placed.push_back(view.location);
    Wake();
  };
  station->SetObserver(&told);
  Start();
  ASSERT_TRUE(Await([&] { return Verdict(0); }));
  LetSlotsWatch(10);
  EXPECT_EQ(Slot(1).location, "");
  PutIn(1);
  ASSERT_TRUE(Await([&] { return Verdict(1); }));
  EXPECT_EQ(Slot(1).location, "2-2");
  EXPECT_EQ(Slot(1).phase, SlotPhase::kPassed);
  EXPECT_TRUE(RunsTheFile(1));
  {
    std::lock_guard<std::mutex> guard(lock);
    EXPECT_EQ(placed, std::vector<std::string>{"2-2"}) << "the new place is told at once";
  }
  station->RequestStop();
  EXPECT_EQ(Ended(), 0u);
  const std::vector<std::string> lines = RecordLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[1].find(",dialog slot 2,"), std::string::npos) << lines[1];
}

// Pulled in the middle of its update and another board put in at once: the
// pulled board's unit fails, and the new board is a unit of its own that is
// written, not a board that inherits the red verdict.
TEST_F(LineStationTest, ABoardPutInRightAfterOnePulledMidUpdateIsWritten) {
  PrepareStation(1);
  std::atomic<bool> pulled{false};
  onView = [&](size_t, const StationSlot& view) {
    if (view.hub.state == GangHubState::kWriting && view.hub.progress > 0 &&
        !pulled.exchange(true)) {
      TakeOut(0);
      PutIn(0);
    }
  };
  Start();
  ASSERT_TRUE(Await([&] { return Slot(0).units == 2 && Verdict(0); }));
  const StationSlot slot = Slot(0);
  EXPECT_EQ(slot.phase, SlotPhase::kPassed);
  EXPECT_EQ(slot.slotCounts.failed, 1u);
  EXPECT_EQ(slot.slotCounts.passed, 1u);
  EXPECT_TRUE(RunsTheFile(0));
  station->RequestStop();
  EXPECT_NE(Ended(), 0u);
  const std::vector<std::string> lines = RecordLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].find(",0,PASS,"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find(",0,PASS,"), std::string::npos) << lines[1];
}

// A stop and a new start: a board that stayed keeps its verdict and is not
// counted again; a unit the stop ended is taken up again.
TEST_F(LineStationTest, AStopAndANewStartKeepHeldVerdictsAndRetakeStoppedUnits) {
  PrepareStation(2);
  std::atomic<bool> stopNow{false};
  onView = [&](size_t slot, const StationSlot& view) {
    if (slot == 1 && view.hub.state == GangHubState::kWriting && stopNow.load()) {
      station->RequestStop();
    }
  };
  TakeOut(1);
  Start();
  ASSERT_TRUE(Await([&] { return Verdict(0); }));
  stopNow = true;
  PutIn(1);
  ASSERT_NE(Ended(), 0u);
  ASSERT_EQ(Slot(1).phase, SlotPhase::kStopped);
  EXPECT_EQ(station->Summary().counts.stopped, 1u);
  stopNow = false;

  Start();
  ASSERT_TRUE(Await([&] { return Slot(1).units == 2 && Verdict(1); }));
  LetSlotsWatch(20);
  EXPECT_EQ(Slot(0).units, 1u) << "the board that stayed is not counted again";
  EXPECT_EQ(Slot(0).phase, SlotPhase::kPassed);
  EXPECT_EQ(Slot(1).phase, SlotPhase::kPassed);
  EXPECT_TRUE(RunsTheFile(1));
  const RunSummary summary = station->Summary();
  EXPECT_EQ(summary.counts.passed, 2u);
  EXPECT_EQ(summary.counts.stopped, 1u);
  station->RequestStop();
  Ended();
  EXPECT_EQ(RecordLines().size(), 3u);
}

// The operator swaps every board as soon as its slot shows its verdict; every
// board of the middle socket fails its write. The others go on passing, and
// the run ends after its units with the first failure as its result.
TEST_F(LineStationTest, ASlotWhoseBoardsAllFailLeavesTheOthersPassing) {
  constexpr uint64_t kUnits = 9;
  PrepareStation(3);
  bench->Set(1, "Fail.WriteFlash2", "always");
  Start(kUnits);
  std::vector<uint64_t> swapped(3, 0);
  for (;;) {
    size_t done = 3;
    ASSERT_TRUE(Await([&] {
      if (station->Summary().counts.passed + station->Summary().counts.failed >= kUnits)
        return true;
      for (size_t n = 0; n < 3; ++n) {
        const StationSlot slot = Slot(n);
        if (slot.units > swapped[n] && Verdict(n)) {
          done = n;
          return true;
        }
      }
      return false;
    }));
    if (done == 3) break;
    swapped[done] = Slot(done).units;
    Swap(static_cast<int>(done));
  }
  EXPECT_EQ(Ended(), static_cast<uint32_t>(msg::kUpdateFlashDataFail));
  EXPECT_EQ(g_dwErrorCode, static_cast<uint32_t>(msg::kUpdateFlashDataFail));
  const std::vector<StationSlot> slots = station->Slots();
  EXPECT_EQ(slots[0].slotCounts.failed, 0u);
  EXPECT_EQ(slots[2].slotCounts.failed, 0u);
  EXPECT_GE(slots[0].slotCounts.passed, 1u);
  EXPECT_GE(slots[2].slotCounts.passed, 1u);
  EXPECT_EQ(slots[1].slotCounts.passed, 0u);
  EXPECT_GE(slots[1].slotCounts.failed, 1u);
  const UnitCounts totals = station->Summary().counts;
  EXPECT_EQ(totals.passed + totals.failed, kUnits);
  EXPECT_EQ(totals.failed, slots[1].slotCounts.failed);
  for (const UnitFailure& failure : station->Summary().failures) {
    EXPECT_EQ(failure.slot, 1u);
    EXPECT_EQ(failure.location, "2-2");
    EXPECT_EQ(failure.code, static_cast<uint32_t>(msg::kUpdateFlashDataFail));
  }
  EXPECT_EQ(RecordLines().size(), kUnits);

  uint32_t reported = 0;
  const std::string err =
      testing_support::CaptureStderr([&] { reported = ReportRunAccount(station->Summary()); });
  EXPECT_EQ(reported, static_cast<uint32_t>(msg::kUpdateFlashDataFail));
  EXPECT_EQ(err.find("slot 2, hub 2-2: error 41706: Update Flash Data Fail!\n"), 0u) << err;
}

// The run's result is the first unit that failed, not the last.
TEST_F(LineStationTest, AUnitLimitEndsTheRunWithTheFirstFailure) {
  PrepareStation(1);
  Start(3);
  ASSERT_TRUE(Await([&] { return Verdict(0); }));
  bench->Set(0, "Fail.EraseFlash2", "always");
  Swap(0);
  ASSERT_TRUE(Await([&] { return Slot(0).units == 2 && Verdict(0); }));
  bench->Set(0, "Fail.EraseFlash2", "0");
  bench->Set(0, "Fail.WriteFlash2", "always");
  Swap(0);
  EXPECT_EQ(Ended(), static_cast<uint32_t>(msg::kEraseFlashFail));
  const StationSlot slot = Slot(0);
  EXPECT_EQ(slot.units, 3u);
  EXPECT_EQ(slot.phase, SlotPhase::kFailed);
  EXPECT_EQ(slot.hub.errorCode, static_cast<uint32_t>(msg::kUpdateFlashDataFail));
  EXPECT_EQ(slot.slotCounts.passed, 1u);
  EXPECT_EQ(slot.slotCounts.failed, 2u);
  EXPECT_EQ(station->ResultCode(), static_cast<uint32_t>(msg::kEraseFlashFail));
  EXPECT_EQ(g_dwErrorCode, static_cast<uint32_t>(msg::kEraseFlashFail));
}

// The operator's stop is a verdict of its own: the slots that were updating
// show it as a stop, the stopped units are counted and recorded as such, and
// the run never ends with 0 while a board may be left in ROM code.
TEST_F(LineStationTest, AStopMidUpdateIsAVerdictOfItsOwnAndNeverASuccess) {
  PrepareStation(3);
  TakeOut(2);
  onView = [&](size_t, const StationSlot& view) {
    if (view.hub.state == GangHubState::kWriting) station->RequestStop();
  };
  Start();
  const uint32_t code = Ended();
  const std::vector<StationSlot> slots = station->Slots();
  uint64_t stopped = 0;
  for (size_t n = 0; n < 2; ++n) {
    // A slot may have ended before its board was found.
    EXPECT_TRUE(slots[n].phase == SlotPhase::kStopped || slots[n].phase == SlotPhase::kEmpty) << n;
    if (slots[n].phase == SlotPhase::kStopped) {
      ++stopped;
      EXPECT_EQ(slots[n].hub.state, GangHubState::kStopped);
      EXPECT_EQ(slots[n].slotCounts.stopped, 1u);
    }
    EXPECT_FALSE(RunsTheFile(static_cast<int>(n))) << n;
  }
  ASSERT_GE(stopped, 1u);
  EXPECT_EQ(slots[2].phase, SlotPhase::kEmpty);
  const RunSummary summary = station->Summary();
  EXPECT_EQ(summary.counts.failed, 0u);
  EXPECT_EQ(summary.counts.passed, 0u);
  EXPECT_EQ(summary.counts.stopped, stopped);
  ASSERT_EQ(summary.failures.size(), stopped);
  for (const UnitFailure& failure : summary.failures) EXPECT_TRUE(failure.stopped);
  EXPECT_NE(code, 0u);
  EXPECT_EQ(code, summary.failures.front().code);
  EXPECT_EQ(g_dwErrorCode, code);
  const std::vector<std::string> lines = RecordLines();
  ASSERT_EQ(lines.size(), stopped);
  for (const std::string& line : lines) {
    EXPECT_NE(line.find(",Stopped by the operator: "), std::string::npos) << line;
  }
}

// Pulled out while it is written, the board fails with the error of its step;
// the slot sees the socket empty and the next board put in passes.
TEST_F(LineStationTest, ABoardPulledMidUpdateFailsAndTheNextOnePasses) {
  PrepareStation(1);
  std::atomic<bool> pulled{false};
  // The failed verdict lasts only until the slot looks again and finds its
  // socket empty: it is taken from the listener, not read afterwards.
  std::mutex seen;
  bool failedSeen = false;
  StationSlot failed;
  onView = [&](size_t, const StationSlot& view) {
    if (view.hub.state == GangHubState::kWriting && view.hub.progress > 0 &&
        !pulled.exchange(true)) {
      TakeOut(0);
    }
    std::lock_guard<std::mutex> lock(seen);
    if (view.phase == SlotPhase::kFailed && !failedSeen) {
      failedSeen = true;
      failed = view;
    }
  };
  Start();
  ASSERT_TRUE(Await([&] {
    std::lock_guard<std::mutex> lock(seen);
    return failedSeen;
  }));
  StationSlot slot;
  {
    std::lock_guard<std::mutex> lock(seen);
    slot = failed;
  }
  EXPECT_EQ(slot.phase, SlotPhase::kFailed);
  EXPECT_EQ(slot.hub.errorCode, static_cast<uint32_t>(msg::kUpdateFlashDataFail));
  EXPECT_EQ(slot.hub.errorText, LoadStringTextOneLine(msg::kUpdateFlashDataFail) +
                                    " The hub was removed during its update.");
  ASSERT_TRUE(Await([&] { return PhaseIs(0, SlotPhase::kEmpty); }));
  PutIn(0);
  ASSERT_TRUE(Await([&] { return Slot(0).units == 2 && Verdict(0); }));
  slot = Slot(0);
  EXPECT_EQ(slot.phase, SlotPhase::kPassed);
  EXPECT_EQ(slot.slotCounts.passed, 1u);
  EXPECT_EQ(slot.slotCounts.failed, 1u);
  EXPECT_TRUE(RunsTheFile(0));
  station->RequestStop();
  EXPECT_EQ(Ended(), static_cast<uint32_t>(msg::kUpdateFlashDataFail));
  const std::vector<std::string> lines = RecordLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find(",41706,"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find(",0,PASS,"), std::string::npos) << lines[1];
}

// After the reset that ends its update the board comes back at another port:
// that unit fails with 41512, nobody takes the moved board for a new unit,
// and the slot beside it passes as if nothing had happened.
TEST_F(LineStationTest, ABoardThatComesBackElsewhereFailsWith41512AndTheOthersPass) {
  PrepareStation(2);
  // A blank board starts in its ROM code: its only reset is the one after the
  // update, and the hook meets board 1 in the wait right after it.
  for (int hub = 0; hub < 2; ++hub) {
    testing_support::RunImage(*bench, hub,
                              std::vector<uint8_t>(testing_support::kHubCodeSize, 0xFF));
  }
  std::mutex lock;
  bool moved = false;
  onSleep = [&] {
    std::lock_guard<std::mutex> guard(lock);
    if (moved || bench->Snapshot(1).state.resets == 0) return;
    bench->Set(1, "Location", "2 12");
    moved = true;
  };
  // The verdict as the row showed it: the slot clears it as soon as it finds
  // its socket empty.
  std::vector<StationSlot> verdicts;
  onView = [&](size_t slot, const StationSlot& view) {
    std::lock_guard<std::mutex> guard(lock);
    if (slot == 1 && view.phase != SlotPhase::kUpdating && view.phase != SlotPhase::kEmpty) {
      verdicts.push_back(view);
    }
  };
  Start();
  ASSERT_TRUE(Await([&] {
    std::lock_guard<std::mutex> guard(lock);
    return Verdict(0) && !verdicts.empty();
  }));
  EXPECT_TRUE(moved);
  EXPECT_EQ(Slot(0).phase, SlotPhase::kPassed);
  EXPECT_TRUE(RunsTheFile(0));
  const StationSlot failed = [&] {
    std::lock_guard<std::mutex> guard(lock);
    return verdicts.front();
  }();
  EXPECT_EQ(failed.phase, SlotPhase::kFailed);
  EXPECT_EQ(failed.hub.errorCode, static_cast<uint32_t>(msg::kResetDeviceFail));
  EXPECT_EQ(failed.hub.errorText, LoadStringTextOneLine(msg::kResetDeviceFail))
      << "a board that left for its own reset was not pulled out";
  // Its socket is empty now: the slot waits for the next board and counts
  // the moved one no further.
  ASSERT_TRUE(Await([&] { return PhaseIs(1, SlotPhase::kEmpty); }));
  LetSlotsWatch(50);
  EXPECT_EQ(Slot(1).units, 1u);
  EXPECT_EQ(bench->Snapshot(1).state.resets, 1u) << "nobody touched it after it moved";
  station->RequestStop();
  EXPECT_EQ(Ended(), static_cast<uint32_t>(msg::kResetDeviceFail));
  EXPECT_EQ(g_dwErrorCode, static_cast<uint32_t>(msg::kResetDeviceFail));
  const std::vector<UnitFailure> failures = station->Summary().failures;
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].slot, 1u);
  EXPECT_EQ(failures[0].location, "2-2");
  const std::vector<std::string> lines = RecordLines();
  ASSERT_EQ(lines.size(), 2u);
  const auto movedLine = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
    return line.find(",dialog slot 2,") != std::string::npos;
  });
  ASSERT_NE(movedLine, lines.end());
  EXPECT_NE(movedLine->find(",41512,"), std::string::npos) << *movedLine;
}

// An operator's shift at two slots, as a table: after each action, what the
// rows show, the station's counts and the record's lines.
TEST_F(LineStationTest, AShiftOfOperatorActions) {
  enum class Act { kStart, kSwap, kFailStatus, kReseat, kAlwaysFailing, kStopAndStart };
  struct Step {
    const char* what;
    Act act;
    int slot;
    std::vector<SlotPhase> phases;  // of both slots once the action settled
    std::vector<uint64_t> units;    // begun per slot
    UnitCounts totals;
    size_t lines;
  };
  using P = SlotPhase;
  const std::vector<Step> shift = {
      {"both boards pass", Act::kStart, 0, {P::kPassed, P::kPassed}, {1, 1}, {2, 0, 0}, 2},
      {"slot 1 swapped", Act::kSwap, 0, {P::kPassed, P::kPassed}, {2, 1}, {3, 0, 0}, 3},
      {"a status read fails at slot 2",
       Act::kFailStatus,
       1,
       {P::kPassed, P::kPassed},
       {2, 1},
       {3, 0, 0},
       3},
      {"slot 2 re-seated", Act::kReseat, 1, {P::kPassed, P::kAlreadyCurrent}, {2, 2}, {4, 0, 0}, 4},
      {"a board that always fails in slot 1",
       Act::kAlwaysFailing,
       0,
       {P::kFailed, P::kAlreadyCurrent},
       {3, 2},
       {4, 1, 0},
       5},
      {"stop and start",
       Act::kStopAndStart,
       0,
       {P::kFailed, P::kAlreadyCurrent},
       {3, 2},
       {4, 1, 0},
       5},
  };
  PrepareStation(2);
  auto settled = [&](const Step& step) {
    for (size_t n = 0; n < 2; ++n) {
      if (Slot(n).units != step.units[n] || Slot(n).phase != step.phases[n]) return false;
    }
    return true;
  };
  for (const Step& step : shift) {
    SCOPED_TRACE(step.what);
    switch (step.act) {
      case Act::kStart:
        Start();
        break;
      case Act::kSwap:
        Swap(step.slot);
        break;
      case Act::kFailStatus:
        bench->Set(step.slot, "Fail.Status", "always");
        LetSlotsWatch(30);
        bench->Set(step.slot, "Fail.Status", "0");
        break;
      case Act::kReseat: {
        TakeOut(step.slot);
        qshub::emu::Bench direct(bench->dir());
        std::string error;
        EXPECT_TRUE(direct.Plug(step.slot, true, &error)) << error;
        break;
      }
      case Act::kAlwaysFailing:
        bench->Set(step.slot, "Fail.EraseFlash2", "always");
        Swap(step.slot);
        break;
      case Act::kStopAndStart:
        station->RequestStop();
        Ended();
        Start();
        LetSlotsWatch(20);
        break;
    }
    ASSERT_TRUE(Await([&] { return settled(step); }))
        << Slot(0).units << "/" << Slot(1).units << " units";
    LetSlotsWatch(10);
    EXPECT_TRUE(settled(step));
    const UnitCounts totals = station->Summary().counts;
    EXPECT_EQ(totals.passed, step.totals.passed);
    EXPECT_EQ(totals.failed, step.totals.failed);
    EXPECT_EQ(totals.stopped, step.totals.stopped);
    EXPECT_EQ(RecordLines().size(), step.lines);
  }
  station->RequestStop();
  EXPECT_EQ(Ended(), static_cast<uint32_t>(msg::kEraseFlashFail));
  EXPECT_EQ(g_dwErrorCode, static_cast<uint32_t>(msg::kEraseFlashFail));
}

// A record that cannot take the station's lines (its file's place is taken
// by a folder): the unit that ended keeps its line, every slot says why, and
// no new unit begins; once the record takes lines again the kept one is
// written first and the next board is served.
TEST_F(LineStationTest, ARecordThatCannotBeWrittenHoldsNewUnitsBackAndLosesNoLine) {
  PrepareStation(1);
  const std::string csv = GetModuleDir() + "Ambrevo-results.csv";
  std::remove(csv.c_str());
  ASSERT_EQ(::mkdir(csv.c_str(), 0755), 0);
  Start();
  ASSERT_TRUE(Await([&] { return Verdict(0); }));
  ASSERT_TRUE(Await([&] { return !Slot(0).recordProblem.empty(); }));
  EXPECT_EQ(Slot(0).phase, SlotPhase::kPassed);
  Swap(0);
  LetSlotsWatch(20);
  EXPECT_EQ(Slot(0).units, 1u) << "no unit begins while its line would have nowhere to go";
  EXPECT_FALSE(Slot(0).recordProblem.empty());

  ASSERT_EQ(::rmdir(csv.c_str()), 0);
  ASSERT_TRUE(Await([&] { return Slot(0).units == 2 && Verdict(0); }));
  EXPECT_TRUE(Slot(0).recordProblem.empty());
  EXPECT_TRUE(RunsTheFile(0));
  station->RequestStop();
  EXPECT_EQ(Ended(), 0u);
  EXPECT_EQ(RecordLines().size(), 2u) << "the kept line and the new one";
}

struct BadSlots {
  const char* name;
  std::vector<std::string> slots;
  uint32_t error;
};

class LineStationSlotsTest : public LineStationTest,
                             public ::testing::WithParamInterface<BadSlots> {};

// A slot list that cannot be worked with is told at once, and no board is
// touched.
TEST_P(LineStationSlotsTest, ASlotListThatNamesNoSocketOfItsOwnRunsNothing) {
  PrepareStation(1);
  const std::vector<uint8_t> untouched = bench->Flash(0);
  LineStation bad(device, GetParam().slots);
  EXPECT_EQ(bad.Run(), GetParam().error);
  EXPECT_EQ(window.Errors(), std::vector<uint32_t>{GetParam().error});
  EXPECT_EQ(bench->Flash(0), untouched);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LineStationSlotsTest,
    ::testing::Values(BadSlots{"None", {}, msg::kDetectDeviceFail},
                      BadSlots{"NoLocation", {"2-1", "socket 2"}, msg::kCheckHubCountFail},
                      BadSlots{"Twice", {"2-1", "2-01"}, msg::kCheckHubCountFail}),
    [](const ::testing::TestParamInfo<BadSlots>& info) { return info.param.name; });

}  // namespace
