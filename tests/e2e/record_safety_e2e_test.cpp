// What a careless or hostile user can do to a station's folder, and what the
// program does then: a record that cannot be written ends the command with a
// status of its own and loses no line; a file that is not the pinned release
// is refused before any hub is touched; links, FIFOs, devices and folders
// planted under the names of the program's files are never written through
// nor waited on; a huge bin is refused from its size.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "tests/e2e/bench_fixture.h"
#include "tests/support/firmware_image.h"

using bench_e2e::ChipProfile;
using bench_e2e::EmulatedBench;
using bench_e2e::LastErrorLine;
using bench_e2e::Running;
using bench_e2e::Sha256Sum;
using testing_support::FirmwareImage;
using testing_support::ProgramFolder;
using testing_support::ProgramResult;
using testing_support::RunProgram;
using testing_support::TempFolder;

namespace {

constexpr const char* kRecord = "Ambrevo-results.csv";
constexpr const char* kPending = "Ambrevo-results.pending";

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

class RecordSafetyE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_.WriteText("Flash.ini", ChipProfile("FLASH", "USB", "Flash CodeSize=0x10000\r\n"));
    folder_.folder().WriteBytes("fw.bin", FirmwareImage(0x10000, 0x0234, 0xFF00));
  }
  ProgramResult Run(const std::vector<std::string>& arguments) {
    return bench_e2e::RunOn(folder_, bench_, arguments);
  }
  std::string Path(const std::string& name) const { return folder_.path() + name; }
  void Settings(const std::string& entries) {
    folder_.WriteText("config.ini", "[Ambrevo Config]\r\nIni Name=Flash.ini\r\n" + entries);
  }

  ProgramFolder folder_;
  EmulatedBench bench_{folder_};
  TempFolder elsewhere_;
};

}  // namespace

// Whatever stands in the record's place, the hub is written, the line is not
// lost (it goes to standard error) and the status says "written, not
// recorded"; no file outside the folder is touched.
TEST_F(RecordSafetyE2E, ARecordThatCannotBeWrittenEndsWithStatus75) {
  struct Case {
    const char* name;
    int (*plant)(const std::string& record, const std::string& elsewhere);
    const char* why;
  } cases[] = {
      {"a folder", [](const std::string& r, const std::string&) { return mkdir(r.c_str(), 0755); },
       "is a folder"},
      {"a FIFO", [](const std::string& r, const std::string&) { return mkfifo(r.c_str(), 0644); },
       "FIFO"},
      {"a link to /dev/full",
       [](const std::string& r, const std::string&) { return symlink("/dev/full", r.c_str()); },
       "symbolic link"},
      {"a link to a file elsewhere",
       [](const std::string& r, const std::string& e) {
         return symlink((e + "target").c_str(), r.c_str());
       },
       "symbolic link"},
      {"a hard link to a file elsewhere",
       [](const std::string& r, const std::string& e) {
         return link((e + "target").c_str(), r.c_str());
       },
       "hard link"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int resets = bench_.Resets();
    elsewhere_.WriteText("target", "not ours\n");
    std::filesystem::remove_all(Path(kRecord));
    ASSERT_EQ(c.plant(Path(kRecord), elsewhere_.path()), 0);

    const ProgramResult r = Run({"-w", "fw.bin"});
    EXPECT_EQ(r.exitStatus, 75) << r.out << r.err;
    EXPECT_EQ(Running(bench_), "firmware 0x0234");
    EXPECT_GT(bench_.Resets(), resets) << "the hub was written again";
    const std::string last = LastErrorLine(r.err);
    EXPECT_EQ(last.rfind("record not written: ", 0), 0u) << r.err;
    EXPECT_TRUE(Contains(last, c.why)) << last;
    EXPECT_TRUE(Contains(last, "; kept in " + Path(kPending) +
                                   " for the next start (the hub was "
                                   "written; exit status 75)"))
        << last;
    EXPECT_EQ(elsewhere_.ReadText("target"), "not ours\n");
  }
  // The next start with the record mended writes every kept line into it,
  // once.
  std::filesystem::remove_all(Path(kRecord));
  const ProgramResult start = Run({"-h"});
  EXPECT_EQ(start.err, "");
  const std::string record = folder_.ReadText(kRecord);
  size_t lines = 0;
  for (size_t at = 0; (at = record.find(",-w,Flash.ini,2-1,", at)) != std::string::npos; ++at) {
    ++lines;
  }
  EXPECT_EQ(lines, std::size(cases)) << record;
  EXPECT_EQ(folder_.ReadText(kPending), "");
}

TEST_F(RecordSafetyE2E, AFailedWriteKeepsItsOwnErrorLastAndRequireRecord0KeepsQuiet) {
  // Neither the record nor the file for kept lines can be written: the line
  // itself goes to standard error.
  ASSERT_EQ(mkdir(Path(kRecord).c_str(), 0755), 0);
  ASSERT_EQ(mkdir(Path(kPending).c_str(), 0755), 0);
  bench_.Emu("unplug", {"0"});
  ProgramResult r = Run({"-w", "fw.bin"});
  EXPECT_EQ(r.exitStatus, 39) << r.err;
  EXPECT_EQ(LastErrorLine(r.err), "error 41511: Detect Device Fail! Please Insert HUB.");
  EXPECT_TRUE(Contains(r.err, "record not written: ")) << r.err;
  EXPECT_TRUE(Contains(r.err, "unrecorded: 20")) << r.err;
  EXPECT_TRUE(Contains(r.err, ",-w,Flash.ini,,,,,,fw.bin,")) << r.err;
  EXPECT_FALSE(Contains(r.err, "kept in")) << r.err;
  EXPECT_FALSE(Contains(r.err, "exit status 75")) << r.err;

  // A service laptop: no record required.
  bench_.Emu("plug", {"0"});
  Settings("Require Record=0\r\n");
  r = Run({"-w", "fw.bin"});
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(Running(bench_), "firmware 0x0234");
}

// A pinned release: another file is refused before the library even opens
// a hub, and the line names both digests; the right one (in any case) passes.
TEST_F(RecordSafetyE2E, APinnedDigestRefusesAnyOtherFileBeforeAHubIsTouched) {
  const std::string actual = Sha256Sum(Path("fw.bin"));
  const std::string pin(64, 'c');
  Settings("Download File SHA-256=" + pin + "\r\n");
  for (const std::vector<std::string>& command :
       {std::vector<std::string>{"-w", "fw.bin"}, std::vector<std::string>{"-silent"}}) {
    SCOPED_TRACE(command[0]);
    const ProgramResult r = Run(command);
    EXPECT_EQ(r.exitStatus, 41701 & 0xFF) << r.out << r.err;
    EXPECT_TRUE(Contains(r.err, actual)) << r.err;
    EXPECT_TRUE(Contains(r.err, pin)) << r.err;
    EXPECT_EQ(LastErrorLine(r.err).rfind("error 41701: ", 0), 0u) << r.err;
    EXPECT_EQ(Running(bench_), "firmware 0x0100");
    EXPECT_EQ(bench_.Resets(), 0);
  }
  // The refusals are recorded like any failed write.
  EXPECT_TRUE(Contains(folder_.ReadText(kRecord), ",41701,")) << folder_.ReadText(kRecord);

  std::string upper = actual;
  for (char& ch : upper) ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
  Settings("Download File SHA-256= " + upper + " \r\n");
  const ProgramResult ok = Run({"-w", "fw.bin"});
  EXPECT_EQ(ok.exitStatus, 0) << ok.err;
  EXPECT_EQ(Running(bench_), "firmware 0x0234");

  Settings("Download File SHA-256=not-a-digest\r\n");
  const ProgramResult malformed = Run({"-w", "fw.bin"});
  EXPECT_EQ(malformed.exitStatus, 41701 & 0xFF) << malformed.err;
  EXPECT_TRUE(Contains(malformed.err, "is not 64 hexadecimal digits")) << malformed.err;
}

// Links planted under the trace log's and the settings file's names: the
// files they name stay as they were (a dangling link creates none), the
// command still runs, and one line says why the file was left alone.
TEST_F(RecordSafetyE2E, PlantedLinksAreNeverFollowed) {
  elsewhere_.WriteText("log", "someone's log\n");
  elsewhere_.WriteText("settings", "[Ambrevo Config]\r\nIni Name=Flash.ini\r\n");
  ASSERT_EQ(symlink(elsewhere_.operator/("log").c_str(), Path("Ambrevo.log").c_str()), 0);
  ASSERT_EQ(symlink(elsewhere_.operator/("settings").c_str(), Path("config.ini").c_str()), 0);
  ASSERT_EQ(chmod(elsewhere_.operator/("settings").c_str(), 0444), 0);
  ProgramResult r = Run({"-w", "fw.bin"});
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_TRUE(Contains(r.err, "Ambrevo.log is a symbolic link")) << r.err;
  EXPECT_TRUE(Contains(r.err, "config.ini is a symbolic link")) << r.err;
  EXPECT_EQ(elsewhere_.ReadText("log"), "someone's log\n");
  EXPECT_EQ(elsewhere_.ReadText("settings"), "[Ambrevo Config]\r\nIni Name=Flash.ini\r\n");
  EXPECT_EQ(elsewhere_.Mode("settings") & 0777, 0444u) << "its read-only mark is left alone";
  EXPECT_TRUE(std::filesystem::is_symlink(Path("config.ini")));

  std::filesystem::remove(Path("Ambrevo.log"));
  ASSERT_EQ(symlink(elsewhere_.operator/("made").c_str(), Path("Ambrevo.log").c_str()), 0);
  r = Run({"-w", "fw.bin"});
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_FALSE(elsewhere_.Exists("made"));
}

// A FIFO, a device or a folder where a file is expected is refused at once
// with a line that says what stands there; nothing waits for a writer.
TEST_F(RecordSafetyE2E, FifosAndDevicesAreRefusedAtOnce) {
  ASSERT_EQ(mkfifo(Path("Ambrevo.log").c_str(), 0644), 0);
  ASSERT_EQ(mkfifo(Path("config.ini").c_str(), 0644), 0);
  ASSERT_EQ(mkfifo(Path("pipe.bin").c_str(), 0644), 0);
  ProgramResult r = Run({"-w", "pipe.bin"});
  EXPECT_EQ(r.exitStatus, 41701 & 0xFF) << r.err;
  EXPECT_TRUE(Contains(r.err, "Ambrevo.log is a FIFO")) << r.err;
  EXPECT_TRUE(Contains(r.err, "config.ini is a FIFO")) << r.err;
  EXPECT_TRUE(Contains(r.err, "pipe.bin is a FIFO")) << r.err;
  EXPECT_EQ(Running(bench_), "firmware 0x0100");

  // A profile that is a FIFO is said as well (the settings name it).
  std::filesystem::remove(Path("config.ini"));
  Settings("");
  std::filesystem::remove(Path("Flash.ini"));
  ASSERT_EQ(mkfifo(Path("Flash.ini").c_str(), 0644), 0);
  r = Run({"-w", "fw.bin"});
  EXPECT_TRUE(Contains(r.err, "Flash.ini is a FIFO")) << r.err;

  // Dumps into a FIFO or a device the user named fail at once as well.
  std::filesystem::remove(Path("Flash.ini"));
  folder_.WriteText("Flash.ini", ChipProfile("FLASH", "USB", "Flash CodeSize=0x10000\r\n"));
  r = Run({"-r", "pipe.bin"});
  EXPECT_NE(r.exitStatus, 0) << r.err;
  r = Run({"-r", "/dev/full"});
  EXPECT_NE(r.exitStatus, 0) << r.err;
}

// A dump into a link the user made goes through it; files the program makes
// take the user's umask.
TEST_F(RecordSafetyE2E, ADumpFollowsTheUsersOwnLinkAndNewFilesTakeTheUmask) {
  ASSERT_EQ(symlink(elsewhere_.operator/("real.bin").c_str(), Path("out.bin").c_str()), 0);
  const ProgramResult r =
      RunProgram("/bin/sh", {"-c", "umask 027 && ./ambrevo -r out.bin && exec ./ambrevo -w fw.bin"},
                 {bench_.Environment()}, folder_.path());
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_EQ(elsewhere_.ReadBytes("real.bin").size(), 0x10000u);
  EXPECT_EQ(elsewhere_.Mode("real.bin") & 0777, 0640u);
  for (const char* made : {kRecord, "Ambrevo.log"}) {
    EXPECT_EQ(folder_.folder().Mode(made) & 0777, 0640u) << made;
  }
}

// A 4 GiB sparse bin is refused from its size, before any byte is read or a
// hub is touched.
TEST_F(RecordSafetyE2E, AHugeBinIsRefusedFromItsSize) {
  const int fd = open(Path("huge.bin").c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, off_t{4} << 30), 0);
  close(fd);
  const ProgramResult r = Run({"-w", "huge.bin"});
  EXPECT_EQ(r.exitStatus, 41701 & 0xFF) << r.err;
  EXPECT_TRUE(
      Contains(r.err, "holds 4294967296 bytes, more than the 67108864 such a file may have"))
      << r.err;
  EXPECT_EQ(Running(bench_), "firmware 0x0100");
  EXPECT_EQ(bench_.Resets(), 0);
}
