// A firmware update that meets Ctrl-C, SIGTERM, a closed pipe or a closed
// terminal, checked as a user sees it (exit status, console and error lines)
// and by what the hub is left holding. The bench's erase lasts long enough,
// and the image has enough blocks, for the test to signal inside the phase it
// waits for on the console.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "tests/e2e/bench_fixture.h"
#include "tests/e2e/live_run_fixture.h"
#include "tests/support/byte_compare.h"
#include "tests/support/firmware_image.h"

using bench_e2e::Bytes;
using bench_e2e::ChipProfile;
using bench_e2e::ConsolePercents;
using bench_e2e::EmulatedBench;
using bench_e2e::LastErrorLine;
using bench_e2e::LiveRun;
using bench_e2e::Running;
using testing_support::FirmwareImage;
using testing_support::ProgramFolder;
using testing_support::ProgramResult;
using testing_support::RunProgram;

namespace {

constexpr uint32_t kImageSize = 0x10000;  // the bench hub's whole code area
constexpr int64_t kTagOffset = 0xFF00;
// Eight blocks a phase, each followed by the flow's 128 ms wait: about a
// second of writing and a second of reading back.
const char* const kSlowBlocks = "Flash BlockSize=0x2000\r\n";
const char* const kOneBlock = "Flash BlockSize=0x10000\r\n";
const char* const kStopNotice =
    "Stop requested: the operation is stopping. A stopped flash update leaves the hub in ROM "
    "code, ready to be updated again.\r\n";

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

enum class Phase { kErase, kWrite, kReadBack };

// True once the console shows the flow inside the write or read-back phase.
bool InPhase(Phase phase, const std::string& out) {
  for (const int percent : ConsolePercents(out)) {
    if (phase == Phase::kWrite && percent > 20 && percent < 55) return true;
    if (phase == Phase::kReadBack && percent > 55 && percent < 90) return true;
  }
  return false;
}

class SignalsE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    image_ = FirmwareImage(kImageSize, 0x0234, kTagOffset);
    folder_.folder().WriteBytes("fw.bin", image_);
    UseProfile(kSlowBlocks);
  }
  void UseProfile(const char* vendorInfo) {
    folder_.WriteText("Flash.ini", ChipProfile("FLASH", "USB", vendorInfo));
  }
  // The erase has begun once the bench's flash holds 0xFF where the old tag
  // was (the flow first clears the tag to 0x00 0x00).
  bool WaitForEraseToBegin() {
    const uint32_t start = platform::TickMs();
    while (platform::TickMs() - start < 30000) {
      std::ifstream flash(folder_.path() + "bench/hub0.flash", std::ios::binary);
      flash.seekg(kTagOffset);
      if (flash.get() == 0xFF) return true;
      platform::SleepMs(5);
    }
    return false;
  }
  void WaitForPhase(LiveRun& run, Phase phase) {
    if (phase == Phase::kErase) {
      ASSERT_TRUE(WaitForEraseToBegin());
    } else {
      ASSERT_TRUE(run.WaitFor([&](const std::string& out) { return InPhase(phase, out); }))
          << run.Output();
    }
  }
  LiveRun Start() { return LiveRun(folder_, {"-w", "fw.bin"}, {bench_.Environment()}); }
  std::string Show() { return bench_e2e::ShowBench(bench_); }

  // A quick update afterwards: the hub was left ready for it.
  void ExpectSecondRunSucceeds() {
    bench_.Set("bench", "EraseMs", "0");
    UseProfile(kOneBlock);
    const ProgramResult again = bench_e2e::RunOn(folder_, bench_, {"-w", "fw.bin"});
    EXPECT_EQ(again.exitStatus, 0) << again.out << again.err;
    EXPECT_SAME_BYTES(CodeArea(), image_);
    EXPECT_EQ(Running(bench_), "firmware 0x0234");
  }
  Bytes CodeArea() {
    const Bytes flash = bench_.Dump("flash");
    return Bytes(flash.begin(), flash.begin() + kImageSize);
  }

  ProgramFolder folder_;
  EmulatedBench bench_{folder_};
  Bytes image_;
};

struct StopCase {
  const char* name;
  int signal;
  Phase phase;
  uint32_t error;
  int status;  // its exit status
  const char* errorLine;
  const char* failLine;
};

class StopE2E : public SignalsE2E, public ::testing::WithParamInterface<StopCase> {};

TEST_P(StopE2E, StopsLikeCancelAndLeavesTheHubReadyForAnotherRun) {
  const StopCase& c = GetParam();
  // An erase long enough to be caught in its course on a loaded machine.
  bench_.Set("bench", "EraseMs", c.phase == Phase::kErase ? "2500" : "0");

  LiveRun run = Start();
  ASSERT_NO_FATAL_FAILURE(WaitForPhase(run, c.phase));
  run.Signal(c.signal);
  const ProgramResult r = run.Finish();

  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.exitStatus, c.status) << r.out << r.err;
  EXPECT_EQ(LastErrorLine(r.err), c.errorLine);
  EXPECT_EQ(Count(r.out, kStopNotice), 1u) << r.out;
  const std::string tail = std::string(c.failLine) + "Download firmware to hub fail.\r\n";
  EXPECT_NE(r.out.find(std::string(kStopNotice) + tail), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Update flash code complete 100%"), std::string::npos) << r.out;

  const std::string shown = Show();
  EXPECT_NE(shown.find("running ROM code, vendor commands off"), std::string::npos) << shown;
  EXPECT_FALSE(bench_e2e::HasValidTag(CodeArea(), kImageSize));

  ExpectSecondRunSucceeds();
}

INSTANTIATE_TEST_SUITE_P(
    Phases, StopE2E,
    ::testing::Values(StopCase{"EraseSigint", SIGINT, Phase::kErase, 41705, 233,
                               "error 41705: Erase Flash Fail!", "Erase flash fail.\r\n"},
                      StopCase{"EraseSigterm", SIGTERM, Phase::kErase, 41705, 233,
                               "error 41705: Erase Flash Fail!", "Erase flash fail.\r\n"},
                      StopCase{"WriteSigint", SIGINT, Phase::kWrite, 41706, 234,
                               "error 41706: Update Flash Data Fail!", "Update flash fail.\r\n"},
                      StopCase{"WriteSigterm", SIGTERM, Phase::kWrite, 41706, 234,
                               "error 41706: Update Flash Data Fail!", "Update flash fail.\r\n"},
                      StopCase{"ReadBackSigint", SIGINT, Phase::kReadBack, 41704, 232,
                               "error 41704: Read Flash Fail!", "Read flash fail.\r\n"},
                      StopCase{"ReadBackSigterm", SIGTERM, Phase::kReadBack, 41704, 232,
                               "error 41704: Read Flash Fail!", "Read flash fail.\r\n"}),
    [](const ::testing::TestParamInfo<StopCase>& info) { return info.param.name; });

TEST_F(SignalsE2E, SecondSignalEndsTheProgramAtOnce) {
  // Long enough that only an immediate end can come before the erase's
  // console line.
  bench_.Set("bench", "EraseMs", "3000");

  LiveRun run = Start();
  ASSERT_NO_FATAL_FAILURE(WaitForPhase(run, Phase::kErase));
  // Pending together, SIGINT is delivered first; SIGTERM is then the second.
  run.Signal(SIGINT);
  run.Signal(SIGTERM);
  const ProgramResult r = run.Finish();

  EXPECT_EQ(r.signal, SIGTERM) << r.out << r.err;
  EXPECT_EQ(r.out.find("Erase flash"), std::string::npos) << r.out;
  EXPECT_EQ(r.err, "");
}

struct LostOutputCase {
  const char* name;
  bool hangUp;
};

class LostOutputE2E : public SignalsE2E, public ::testing::WithParamInterface<LostOutputCase> {};

TEST_P(LostOutputE2E, UpdateRunsToItsEnd) {
  bench_.Set("bench", "EraseMs", "0");

  LiveRun run = Start();
  ASSERT_TRUE(run.WaitForText("Erase flash success.\r\n")) << run.Output();
  run.CloseOutput();
  if (GetParam().hangUp) run.Signal(SIGHUP);
  const ProgramResult r = run.Finish();

  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_SAME_BYTES(CodeArea(), image_);
  EXPECT_EQ(Running(bench_), "firmware 0x0234");
  EXPECT_NE(Show().find("vendor commands off"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Output, LostOutputE2E,
                         ::testing::Values(LostOutputCase{"PipeClosed", false},
                                           // A closed terminal: output gone and SIGHUP.
                                           LostOutputCase{"TerminalGone", true}),
                         [](const ::testing::TestParamInfo<LostOutputCase>& info) {
                           return info.param.name;
                         });

}  // namespace
