// Captures from the field, as a user who reports a problem makes them and as we replay them:
// ambrevo run with QSHUB_CAPTURE on a bench writes the session, `qshub-emu replay` turns the
// capture into a bench hub, and the same run against that hub ends as it did, while a run that
// asks the hub something else is told where it departs. The captures kept in captures/ were
// recorded this way and must keep replaying.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/e2e/bench_fixture.h"
#include "tests/support/firmware_image.h"

using bench_e2e::Bytes;
using bench_e2e::LastErrorLine;
using testing_support::BuiltBinFolder;
using testing_support::ProgramFolder;
using testing_support::ProgramResult;
using testing_support::RunProgram;

namespace {

// A 1 KiB firmware: a counting start, version 0x0129, the tag at 0x300, erased elsewhere.
Bytes SmallFirmware() {
  Bytes image(0x400, 0xFF);
  for (uint8_t i = 0; i < 0x40; ++i) image[i] = i;
  image[9] = 0x01;
  image[10] = 0x29;
  image[0x300] = 0x55;
  image[0x301] = 0xAA;
  return image;
}

Bytes EfuseImage() {
  Bytes image(40);
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(0x37 + i * 11);
  return image;
}

// One recorded command: its profile, the file it writes into the hub (none for a read), the
// arguments, and the file it leaves behind to compare.
struct Scenario {
  const char* name;  // also the kept capture's name
  const char* profile;
  const char* input;
  std::vector<std::string> arguments;
  const char* output;
};

const std::vector<Scenario>& Scenarios() {
  static const std::vector<Scenario> scenarios = {
      {"flash-write",
       "[Ambrevo Config]\r\nProject Type=FLASH\r\nBus Type=USB\r\nIc Name=VEK8640\r\nWait "
       "Time=1\r\n[Vendor Info M1]\r\nFlash BlockSize=4096\r\nFlash CodeSize=0x400\r\n",
       "fw.bin",
       {"-w", "fw.bin"},
       nullptr},
      {"flash-read",
       "[Ambrevo Config]\r\nProject Type=FLASH\r\nBus Type=USB\r\nIc Name=VEK8640\r\nWait "
       "Time=1\r\n[Vendor Info M1]\r\nFlash BlockSize=4096\r\nFlash CodeSize=0x400\r\n",
       nullptr,
       {"-r", "dump.bin"},
       "dump.bin"},
      {"efuse-write",
       "[Ambrevo Config]\r\nProject Type=EFUSE\r\nBus Type=USB\r\nIc Name=VEK8640\r\nWait "
       "Time=10\r\n",
       "efuse.bin",
       {"-w", "efuse.bin"},
       nullptr},
  };
  return scenarios;
}

ProgramResult Emu(const std::vector<std::string>& arguments) {
  return RunProgram(BuiltBinFolder() + "qshub-emu", arguments);
}

class CaptureE2E : public ::testing::TestWithParam<Scenario> {
 protected:
  void SetUp() override {
    folder_.InstallHubLibrary();
    folder_.WriteText("config.ini",
                      "[Ambrevo Config]\r\nIni Name=Hub.ini\r\n[Ambrevo Log]\r\nLogCategory=0\r\n");
    folder_.WriteText("Hub.ini", GetParam().profile);
    folder_.folder().WriteBytes("fw.bin", SmallFirmware());
    folder_.folder().WriteBytes("efuse.bin", EfuseImage());
  }
  std::string Path(const std::string& name) const { return folder_.path() + name; }

  // A fast bench whose hub holds the small firmware in its 1 KiB code area.
  void MakeRecordingBench() {
    ASSERT_EQ(Emu({"init", Path("bench"), "--fast"}).exitStatus, 0);
    ASSERT_EQ(Emu({"set", Path("bench"), "0", "CodeSize", "0x400"}).exitStatus, 0);
    ASSERT_EQ(Emu({"load", Path("bench"), "0", "flash", Path("fw.bin")}).exitStatus, 0);
  }
  void Replay(const std::string& capture) {
    const ProgramResult r = Emu({"replay", Path("replay"), capture, "--force"});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
  }
  ProgramResult Run(const std::string& bench, const std::vector<std::string>& extra = {}) {
    std::vector<std::string> environment = {"QSHUB_BENCH=" + Path(bench)};
    environment.insert(environment.end(), extra.begin(), extra.end());
    return folder_.Run(GetParam().arguments, environment);
  }

  ProgramFolder folder_;
};

TEST_P(CaptureE2E, RecordedRunReplaysAsItRan) {
  MakeRecordingBench();
  const ProgramResult recorded = Run("bench", {"QSHUB_CAPTURE=" + Path("session.capture")});
  ASSERT_EQ(recorded.exitStatus, 0) << recorded.out << recorded.err;
  EXPECT_EQ(recorded.err, "");
  const std::string capture = folder_.ReadText("session.capture");
  EXPECT_EQ(capture.rfind("# QsHubLib capture, format 1\n", 0), 0u) << capture;
  EXPECT_NE(capture.find(" Status -> ok\n"), std::string::npos) << capture;
  Bytes output;
  if (GetParam().output) output = folder_.folder().ReadBytes(GetParam().output);

  Replay(Path("session.capture"));
  const ProgramResult replayed = Run("replay");

  EXPECT_EQ(replayed.exitStatus, 0) << replayed.out << replayed.err;
  EXPECT_EQ(replayed.err, "");
  EXPECT_EQ(replayed.out, recorded.out);
  if (GetParam().output) {
    EXPECT_EQ(folder_.folder().ReadBytes(GetParam().output), output);
  }
  const std::string shown = Emu({"show", Path("replay")}).out;
  EXPECT_EQ(shown.find("departs"), std::string::npos) << shown;
}

TEST_P(CaptureE2E, KeptCaptureStillReplays) {
  Replay(std::string(AMBREVO_CAPTURE_FIXTURES) + "/" + GetParam().name + ".capture");
  const ProgramResult r = Run("replay");
  EXPECT_EQ(r.exitStatus, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  if (GetParam().output) {
    EXPECT_EQ(folder_.folder().ReadBytes(GetParam().output), SmallFirmware());
  }
}

INSTANTIATE_TEST_SUITE_P(Commands, CaptureE2E, ::testing::ValuesIn(Scenarios()),
                         [](const ::testing::TestParamInfo<Scenario>& info) {
                           std::string name = info.param.name;
                           for (char& c : name)
                             if (c == '-') c = '_';
                           return name;
                         });

class CaptureDepartureE2E : public CaptureE2E {};

// The firmware differs from the captured one in byte 5: the hub refuses the first block that
// carries it, and says which request, where in the capture, and what differs.
TEST_P(CaptureDepartureE2E, RunThatAsksOtherwiseIsToldWhere) {
  Replay(std::string(AMBREVO_CAPTURE_FIXTURES) + "/flash-write.capture");
  Bytes other = SmallFirmware();
  other[5] = 0x77;
  folder_.folder().WriteBytes("fw.bin", other);

  const ProgramResult r = Run("replay");

  EXPECT_NE(r.exitStatus, 0) << r.out;
  const std::string departure =
      "QsHubLib: bench hub 0 departs from its capture at request 16 of 25 (capture line 45): "
      "40 B2 0000 0000 0400 WriteFlash2 sends other data at byte 5: expected 05 06 07 08 01 29 "
      "0B 0C ..., got 77 06 07 08 01 29 0B 0C ...\n";
  EXPECT_NE(r.err.find(departure), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("QsHubLib:", r.err.find("QsHubLib:") + 1), std::string::npos)
      << "said once: " << r.err;
  const std::string shown = Emu({"show", Path("replay")}).out;
  EXPECT_NE(shown.find("replays replay.capture: 15 requests answered"), std::string::npos) << shown;
  EXPECT_NE(shown.find("departs from its capture at request 16 of 25"), std::string::npos) << shown;
}

INSTANTIATE_TEST_SUITE_P(Flash, CaptureDepartureE2E, ::testing::Values(Scenarios()[0]),
                         [](const ::testing::TestParamInfo<Scenario>&) { return "write"; });

// The capture's name comes from the environment: a name that cannot be a capture is said once
// and the command still does its work, and nothing behind a link or in a device is touched.
TEST_P(CaptureDepartureE2E, UnusableCaptureFileNeverStopsTheRun) {
  MakeRecordingBench();
  folder_.WriteText("kept.txt", "not to be emptied");
  ASSERT_EQ(::symlink(Path("kept.txt").c_str(), Path("link.capture").c_str()), 0);
  ASSERT_EQ(::mkdir(Path("folder.capture").c_str(), 0755), 0);
  const struct {
    const char* file;
    const char* said;
  } cases[] = {
      {"link.capture", "QsHubLib: cannot open the capture file "},
      {"folder.capture", "QsHubLib: cannot open the capture file "},
      {"missing/x.capture", "QsHubLib: cannot open the capture file "},
  };
  for (const auto& c : cases) {
    const ProgramResult r = Run("bench", {std::string("QSHUB_CAPTURE=") + Path(c.file)});
    EXPECT_EQ(r.exitStatus, 0) << c.file << r.out << r.err;
    EXPECT_EQ(r.err.rfind(c.said, 0), 0u) << c.file << ": " << r.err;
    EXPECT_NE(r.err.find("the run goes on without a capture\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "said once: " << r.err;
  }
  EXPECT_EQ(folder_.ReadText("kept.txt"), "not to be emptied");
  EXPECT_EQ(LastErrorLine(Run("bench", {"QSHUB_CAPTURE=/dev/null"}).err),
            "QsHubLib: the capture file /dev/null is not a regular file; the run goes on without "
            "a capture");
}

// The first capture recorded through a real kernel: a USB 2 hub that the kernel tier served over
// USB/IP to Debian's kernel, read with -r by the unchanged program over libusb and usbfs. Replayed
// on the bench, the same read ends the same way with the same bytes.
TEST(KernelCaptureE2E, AReadThroughARealKernelReplays) {
  ProgramFolder folder;
  folder.InstallHubLibrary();
  folder.WriteText("Flash.ini",
                   "[Ambrevo Config]\r\nProject Type=FLASH\r\nBus Type=USB\r\nIc Name=VEK8640\r\n"
                   "Wait Time=1\r\n[Vendor Info M1]\r\nFlash BlockSize=0x1000\r\n"
                   "Flash CodeSize=0x3000\r\n");
  const std::string replay = folder.path() + "replay";
  const ProgramResult made =
      Emu({"replay", replay, std::string(AMBREVO_CAPTURE_FIXTURES) + "/kernel-flash-read.capture"});
  ASSERT_EQ(made.exitStatus, 0) << made.err;

  const ProgramResult r = folder.Run({"-r", "dump.bin"}, {"QSHUB_BENCH=" + replay});

  EXPECT_EQ(r.exitStatus, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(folder.folder().ReadBytes("dump.bin"),
            testing_support::FirmwareImage(0x3000, 0x0120, 0x3000 - 0x100));
  const std::string shown = Emu({"show", replay}).out;
  EXPECT_EQ(shown.find("departs"), std::string::npos) << shown;
}

}  // namespace
