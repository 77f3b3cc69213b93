// Dialog mode as a line station runs it unattended: ambrevo started without
// options on Qt's offscreen platform, in a program folder holding the library,
// a profile and the firmware file. Checked by exit status, the last line on
// standard error and the bench's stored bytes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "tests/e2e/bench_fixture.h"
#include "tests/e2e/fake_x_server_fixture.h"
#include "tests/e2e/live_run_fixture.h"
#include "tests/support/firmware_image.h"

using bench_e2e::Bytes;
using bench_e2e::ChipProfile;
using bench_e2e::EmulatedBench;
using bench_e2e::LastErrorLine;
using testing_support::FirmwareImage;
using testing_support::ProgramFolder;
using testing_support::ProgramResult;

namespace {

constexpr uint32_t kCodeSize = 0x10000;
const char kOffscreen[] = "QT_QPA_PLATFORM=offscreen";

Bytes CodeArea(const Bytes& flash) {
  return Bytes(flash.begin(), flash.begin() + kCodeSize);
}

class DialogE2E : public ::testing::Test {
 protected:
  DialogE2E() {
    folder_.WriteText("Flash.ini", testing_support::MultiHubProfile("HUB Count=1\n"));
    // The hub reports its version and serial where the profile's vendor block
    // has them, so that the updated hub checks out against the file.
    bench_.Set("0", "FwVersionAddr", testing_support::kHubVersionAddr);
    bench_.Set("0", "Serial", testing_support::kHubSerial);
    bench_.Emu("unplug", {"0"});
    bench_.Emu("plug", {"0"});
  }
  ProgramResult RunDialog(const std::vector<std::string>& environment) {
    return folder_.Run({}, environment);
  }
  // A bench of `hubs` such hubs, each plugged in again so that it starts as
  // set, and a profile that expects that many.
  void UseHubs(int hubs) {
    bench_.Emu("init", {"--fast", "--hubs", std::to_string(hubs), "--force"});
    for (int n = 0; n < hubs; ++n) {
      const std::string hub = std::to_string(n);
      bench_.Set(hub, "FwVersionAddr", testing_support::kHubVersionAddr);
      bench_.Set(hub, "Serial", testing_support::kHubSerial);
      Replug(hub);
    }
    folder_.WriteText("Flash.ini",
                      testing_support::MultiHubProfile("HUB Count=" + std::to_string(hubs) + "\n"));
  }
  void Replug(const std::string& hub) {
    bench_.Emu("unplug", {hub});
    bench_.Emu("plug", {hub});
  }
  // Waits until bench hub `hub`'s erase has begun: the place of its old tag
  // reads erased (the update first clears the tag to 0x00 0x00).
  bool WaitUntilErasing(const std::string& hub) {
    const uint32_t start = platform::TickMs();
    while (platform::TickMs() - start < 30000) {
      bench_.Emu("dump", {hub, "flash", folder_.path() + "erasing.tmp"});
      const Bytes flash = folder_.folder().ReadBytes("erasing.tmp");
      if (flash.size() > testing_support::kVendorBlock &&
          flash[testing_support::kVendorBlock] == 0xFF) {
        return true;
      }
      platform::SleepMs(5);
    }
    return false;
  }

  ProgramFolder folder_;
  EmulatedBench bench_{folder_};
};

}  // namespace

TEST_F(DialogE2E, FailuresOfAnUnattendedRunEndItWithTheirCode) {
  struct Case {
    const char* name;
    bool firmware;
    bool library;
    uint32_t id;
    int status;  // its exit status
    const char* line;
  };
  const Case cases[] = {
      {"no firmware file beside the program", false, true, 41907, 179,
       "error 41907: Cannot find FW file!"},
      {"no hub library", true, false, 41501, 29, "error 41501: Load VEK Lib Fail!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProgramFolder folder;
    folder.WriteText("Flash.ini",
                     ChipProfile("FLASH", "USB", "Flash CodeSize=0x10000\r\nHUB Count=1\r\n"));
    if (c.library) folder.InstallHubLibrary();
    if (c.firmware) {
      folder.folder().WriteBytes("fw.bin", FirmwareImage(kCodeSize, 0x0301, kCodeSize - 256));
    }
    const Bytes before = bench_.Dump("flash");
    const ProgramResult run = folder.Run({}, {bench_.Environment(), kOffscreen});
    EXPECT_EQ(run.exitStatus, c.status) << run.err;
    EXPECT_EQ(LastErrorLine(run.err), c.line);
    EXPECT_EQ(bench_.Dump("flash"), before);
  }
}

TEST_F(DialogE2E, WithoutADisplayOneLineSaysHowToRun) {
  folder_.folder().WriteBytes("fw.bin", FirmwareImage(kCodeSize, 0x0301, kCodeSize - 256));
  const Bytes before = bench_.Dump("flash");
  const ProgramResult run = RunDialog({bench_.Environment()});
  EXPECT_EQ(run.exitStatus, 2);
  EXPECT_EQ(run.signal, 0);
  EXPECT_EQ(run.err,
            "ambrevo: no display for the firmware-update dialog (DISPLAY, WAYLAND_DISPLAY and "
            "QT_QPA_PLATFORM are unset); give a command-line option for console mode (see -h), "
            "or set QT_QPA_PLATFORM=offscreen for an unattended update\n");
  EXPECT_EQ(bench_.Dump("flash"), before);
}

// A DISPLAY left over from a session that has ended: the same kind of line,
// saying where nobody answered, instead of an abort inside the toolkit.
TEST_F(DialogE2E, ADisplayThatDoesNotAnswerIsSaidLikeNoDisplay) {
  const Bytes before = bench_.Dump("flash");
  const std::string number = std::to_string(3000 + getpid() % 20000);
  const ProgramResult run = RunDialog({bench_.Environment(), "DISPLAY=:" + number});
  EXPECT_EQ(run.exitStatus, 2);
  EXPECT_EQ(run.signal, 0);
  EXPECT_EQ(run.err,
            "ambrevo: no display answers for the firmware-update dialog (no X server "
            "answers at /tmp/.X11-unix/X" +
                number + " (DISPLAY=:" + number +
                ")); give a command-line option for console mode (see -h), or set "
                "QT_QPA_PLATFORM=offscreen for an unattended update\n");
  EXPECT_EQ(bench_.Dump("flash"), before);
}

// Displays that take the connection, or platforms that exist in name only:
// the toolkit would abort, so a trial start-up finds out first and the run
// ends with one line that says why and what to do, and status 2.
TEST_F(DialogE2E, ADisplayThatCannotBeUsedIsSaidInOneLine) {
  using bench_e2e::UnusableXDisplay;
  UnusableXDisplay closing(UnusableXDisplay::Behaviour::kClosesAtOnce);
  UnusableXDisplay refusing(UnusableXDisplay::Behaviour::kRefusesAuthorization);
  ASSERT_TRUE(closing.ok() && refusing.ok());
  folder_.folder().WriteBytes("fw.bin", testing_support::HubImage(0x0301));
  struct Case {
    const char* name;
    std::vector<std::string> environment;
    std::string why;
  };
  const Case cases[] = {
      {"a forwarded display that closes at once",
       {"DISPLAY=" + closing.display()},
       "could not connect to display " + closing.display()},
      {"an X server that refuses the authorization",
       {"DISPLAY=" + refusing.display()},
       "Authorization required"},
      {"a platform that does not exist",
       {"QT_QPA_PLATFORM=nonexistent"},
       "Could not find the Qt platform plugin \"nonexistent\" in \"\""},
      {"xcb without a display", {"QT_QPA_PLATFORM=xcb"}, "could not connect to display"},
  };
  const Bytes before = bench_.Dump("flash");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> environment = c.environment;
    environment.push_back(bench_.Environment());
    const ProgramResult run = RunDialog(environment);
    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(run.exitStatus, 2);
    EXPECT_EQ(run.err, "ambrevo: the firmware-update dialog cannot start on this display (" +
                           c.why +
                           "); give a command-line option for console mode (see -h), or set "
                           "QT_QPA_PLATFORM=offscreen for an unattended update\n");
  }
  EXPECT_EQ(bench_.Dump("flash"), before);
}

TEST_F(DialogE2E, AnUnattendedRunUpdatesTheHubAndExitsWithZero) {
  const Bytes image = testing_support::HubImage(0x0301);
  folder_.folder().WriteBytes("fw.bin", image);  // found beside the program
  const ProgramResult run = RunDialog({bench_.Environment(), kOffscreen});
  EXPECT_EQ(run.exitStatus, 0) << run.err;
  EXPECT_EQ(run.err.find("error "), std::string::npos) << run.err;
  EXPECT_EQ(CodeArea(bench_.Dump("flash")), image);

  // The production record holds the header and one line for the hub written.
  const std::string record = folder_.ReadText("Ambrevo-results.csv");
  const size_t header = record.find("\r\n");
  ASSERT_NE(header, std::string::npos) << record;
  const std::string line = record.substr(header + 2);
  EXPECT_EQ(line.find("\r\n"), line.size() - 2) << record;
  EXPECT_NE(line.find(",dialog,"), std::string::npos) << line;
  EXPECT_NE(line.find(",fw.bin,"), std::string::npos) << line;
  EXPECT_NE(line.find(",0,PASS,"), std::string::npos) << line;
}

// A station started from another folder: "Download File" names a file beside
// the program, with blanks around the name. Found and loaded, the run goes on
// to count the hubs, and fails there: two are expected, one is plugged in.
TEST_F(DialogE2E, ADownloadFileBesideTheProgramIsFoundFromAnotherFolder) {
  folder_.WriteText("Flash.ini", testing_support::MultiHubProfile("HUB Count=2\n"));
  folder_.folder().WriteBytes("station.bin", testing_support::HubImage(0x0301));
  folder_.WriteText("config.ini", "[Ambrevo Config]\r\nDownload File=  station.bin  \r\n");
  testing_support::TempFolder elsewhere;
  const Bytes before = bench_.Dump("flash");
  const ProgramResult run = testing_support::RunProgram(
      folder_.path() + "ambrevo", {}, {bench_.Environment(), kOffscreen}, elsewhere.path());
  EXPECT_EQ(run.exitStatus, 181) << run.err;
  EXPECT_NE(run.err.find("ambrevo: Expected 2 hubs, found 1.\n"), std::string::npos) << run.err;
  EXPECT_EQ(LastErrorLine(run.err), "error 41909: Check Hub Count Fail!");
  EXPECT_EQ(bench_.Dump("flash"), before);
}

// A hub that another process holds is said on standard error of an
// unattended run, not only in the trace.
TEST_F(DialogE2E, AHubHeldByAnotherProcessIsSaidOnStandardError) {
  folder_.folder().WriteBytes("fw.bin", testing_support::HubImage(0x0301));
  const std::string dir = bench_.Environment().substr(std::string("QSHUB_BENCH=").size());
  const int fd = open((dir + "/ambrevo-hub-2-1.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
  const Bytes before = bench_.Dump("flash");
  const ProgramResult run = RunDialog({bench_.Environment(), kOffscreen});
  close(fd);
  EXPECT_NE(run.exitStatus, 0);
  EXPECT_NE(run.err.find("ambrevo: Hub at "), std::string::npos) << run.err;
  EXPECT_NE(run.err.find(" is in use by another process"), std::string::npos) << run.err;
  EXPECT_EQ(bench_.Dump("flash"), before);
}

// Ctrl-C in the terminal that started an unattended dialog run closes the
// dialog as its close box does: the update stops at its next check, the hub
// is left in ROM code with vendor commands off and without a valid tag, and
// the run ends with the stopped step's error.
TEST_F(DialogE2E, StopSignalDuringTheUpdateEndsTheRunWithTheStoppedStep) {
  const Bytes image = testing_support::HubImage(0x0301);
  folder_.folder().WriteBytes("fw.bin", image);
  // Long enough that the erase is still running when a loaded machine gets
  // round to seeing it begin and sending the signal.
  bench_.Set("bench", "EraseMs", "4000");

  bench_e2e::LiveRun run(folder_, {}, {bench_.Environment(), kOffscreen});
  ASSERT_TRUE(WaitUntilErasing("0"));
  run.Signal(SIGINT);
  const ProgramResult r = run.Finish();

  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.exitStatus, 233) << r.err;
  EXPECT_EQ(LastErrorLine(r.err), "error 41705: Erase Flash Fail!");
  const Bytes code = CodeArea(bench_.Dump("flash"));
  EXPECT_NE(code, image);
  EXPECT_FALSE(bench_e2e::HasValidTag(code, kCodeSize));
  const std::string shown = bench_e2e::ShowBench(bench_);
  EXPECT_NE(shown.find("running ROM code, vendor commands off"), std::string::npos) << shown;
}

// A line station with "Parallel Update=1" and two hubs, the second of which
// cannot be erased: both are taken at once, the first passes (it runs the
// file already, which keeps the run short), and the run ends with one line
// for the failed hub (its place and its error), then the program's last line
// and that error's status.
TEST_F(DialogE2E, AnUnattendedGangRunNamesTheFailedHubAndExitsWithItsError) {
  UseHubs(2);
  const Bytes image = testing_support::HubImage(0x0301);
  bench_.Load("flash", image);
  Replug("0");
  bench_.Set("1", "Fail.EraseFlash2", "always");
  folder_.WriteText("config.ini", "[Ambrevo Config]\r\nParallel Update=1\r\n");
  folder_.folder().WriteBytes("fw.bin", image);
  const int resets = bench_.Resets();

  const ProgramResult run = RunDialog({bench_.Environment(), kOffscreen});
  EXPECT_EQ(run.signal, 0);
  EXPECT_EQ(run.exitStatus, 233) << run.err;  // 41705 & 0xFF
  const std::string lines =
      "hub 2-2: error 41705: Erase Flash Fail!\n"
      "error 41705: Erase Flash Fail!\n";
  ASSERT_GE(run.err.size(), lines.size()) << run.err;
  EXPECT_EQ(run.err.substr(run.err.size() - lines.size()), lines) << run.err;
  EXPECT_EQ(run.err.find("hub 2-1"), std::string::npos) << run.err;
  EXPECT_EQ(CodeArea(bench_.Dump("flash")), image);
  EXPECT_EQ(bench_.Resets(), resets) << "the hub that runs the file is left alone";
  bench_.Emu("dump", {"1", "flash", folder_.path() + "second.tmp"});
  EXPECT_NE(CodeArea(folder_.folder().ReadBytes("second.tmp")), image);
}

// A continuous station ("Parallel Update=2") run unattended: each slot takes
// the board in it, the run ends after one unit per slot, one line for the
// failed unit, its error's status, a record line per unit naming its slot,
// and the slots' places kept in config.ini for the next start.
TEST_F(DialogE2E, AnUnattendedStationRunsOneUnitPerSlotAndKeepsItsSlots) {
  UseHubs(3);
  bench_.Set("1", "Fail.EraseFlash2", "always");
  const Bytes image = testing_support::HubImage(0x0301);
  folder_.WriteText("config.ini", "[Ambrevo Config]\r\nParallel Update=2\r\n");
  folder_.folder().WriteBytes("fw.bin", image);

  const ProgramResult run = RunDialog({bench_.Environment(), kOffscreen});
  EXPECT_EQ(run.signal, 0);
  EXPECT_EQ(run.exitStatus, 233) << run.err;  // 41705 & 0xFF
  const std::string lines =
      "slot 2, hub 2-2: error 41705: Erase Flash Fail!\n"
      "error 41705: Erase Flash Fail!\n";
  ASSERT_GE(run.err.size(), lines.size()) << run.err;
  EXPECT_EQ(run.err.substr(run.err.size() - lines.size()), lines) << run.err;
  EXPECT_EQ(CodeArea(bench_.Dump("flash")), image);
  const std::string record = folder_.folder().ReadText("Ambrevo-results.csv");
  for (const char* slot : {"dialog slot 1", "dialog slot 2", "dialog slot 3"})
    EXPECT_NE(record.find(slot), std::string::npos) << slot << "\n" << record;
  EXPECT_NE(folder_.folder().ReadText("config.ini").find("Slot Locations=2-1,2-2,2-3"),
            std::string::npos)
      << folder_.folder().ReadText("config.ini");
}

// An unattended station sent SIGTERM while a unit is being written, after
// another unit passed: the stop is that unit's verdict, so the run does not
// end with 0; stderr has a line for the stopped unit, then the program's last
// line, and the record says the operator stopped it.
TEST_F(DialogE2E, AStationStoppedMidUpdateNeverExitsWithZero) {
  UseHubs(2);
  const Bytes image = testing_support::HubImage(0x0301);
  // The first board runs the file already and passes at once; the second
  // takes long to erase.
  bench_.Load("flash", image);
  Replug("0");
  bench_.Set("bench", "EraseMs", "4000");
  folder_.WriteText("config.ini",
                    "[Ambrevo Config]\r\nParallel Update=2\r\nUnattended Units=10\r\n");
  folder_.folder().WriteBytes("fw.bin", image);

  bench_e2e::LiveRun run(folder_, {}, {bench_.Environment(), kOffscreen});
  ASSERT_TRUE(WaitUntilErasing("1"));
  run.Signal(SIGTERM);
  const ProgramResult r = run.Finish();

  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.exitStatus, 233) << r.err;  // 41705 & 0xFF
  const std::string lines =
      "slot 2, hub 2-2: error 41705: Stopped by the operator: Erase Flash Fail!\n"
      "error 41705: Erase Flash Fail!\n";
  ASSERT_GE(r.err.size(), lines.size()) << r.err;
  EXPECT_EQ(r.err.substr(r.err.size() - lines.size()), lines) << r.err;
  const std::string record = folder_.folder().ReadText("Ambrevo-results.csv");
  EXPECT_NE(record.find("dialog slot 1"), std::string::npos) << record;
  EXPECT_NE(record.find(",Stopped by the operator: Erase Flash Fail!,"), std::string::npos)
      << record;
}

// The slots' places are written when they are given, not at the end: a
// station killed while it works starts again with the same slot numbers.
TEST_F(DialogE2E, AKilledStationKeepsItsSlotPlaces) {
  UseHubs(2);
  bench_.Set("bench", "EraseMs", "20000");
  folder_.WriteText("config.ini", "[Ambrevo Config]\r\nParallel Update=2\r\n");
  folder_.folder().WriteBytes("fw.bin", testing_support::HubImage(0x0301));

  bench_e2e::LiveRun run(folder_, {}, {bench_.Environment(), kOffscreen});
  bool kept = false;
  const uint32_t start = platform::TickMs();
  while (!kept && platform::TickMs() - start < 30000) {
    kept =
        folder_.folder().ReadText("config.ini").find("Slot Locations=2-1,2-2") != std::string::npos;
    if (!kept) platform::SleepMs(5);
  }
  EXPECT_TRUE(kept) << folder_.folder().ReadText("config.ini");
  run.Signal(SIGKILL);
  const ProgramResult r = run.Finish();
  EXPECT_EQ(r.signal, SIGKILL);
  EXPECT_NE(folder_.folder().ReadText("config.ini").find("Slot Locations=2-1,2-2"),
            std::string::npos)
      << folder_.folder().ReadText("config.ini");
}
