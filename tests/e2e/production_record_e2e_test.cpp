// The production record as a line station sees it: each write from the
// console adds one line to Ambrevo-results.csv in the program folder, and a
// read-only program folder (an installed one) still writes the hub, with no
// record.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/bench_fixture.h"
#include "tests/support/firmware_image.h"

using bench_e2e::Bytes;
using bench_e2e::ChipProfile;
using bench_e2e::EmulatedBench;
using bench_e2e::Running;
using bench_e2e::Sha256Sum;
using testing_support::FirmwareImage;
using testing_support::ProgramFolder;
using testing_support::ProgramResult;
using testing_support::RunProgram;

namespace {

constexpr const char* kRecord = "Ambrevo-results.csv";
// Fifteen columns, which the tests address by position: 0 is the time, 12 the duration, 13 the
// station and 14 the unit id.
constexpr const char* kHeader =
    "Time,Command,Profile,Location,Serial Before,Firmware Before,Serial After,Firmware After,"
    "Bin File,Bin SHA-256,Result Code,Result Text,Duration ms,Station,Unit ID";

// Splits at every comma and knows no quoting, so a comma inside a value would show up as an extra
// field in the callers' count of 15.
std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> fields;
  std::istringstream in(line);
  for (std::string field; std::getline(in, field, ',');) fields.push_back(field);
  // getline yields nothing after a final comma: "a,b," gives two fields, and the third, empty one
  // is added here.
  if (!line.empty() && line.back() == ',') fields.push_back("");
  return fields;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t at = 0;
  for (size_t end; (end = text.find("\r\n", at)) != std::string::npos; at = end + 2) {
    lines.push_back(text.substr(at, end - at));
  }
  // After the loop, at stands just past the last CR LF. For "abc\r\nde" it is 5 while the size is
  // 7, so the unfinished tail fails the test instead of being dropped silently.
  EXPECT_EQ(at, text.size()) << "a line without CR LF";
  return lines;
}

// The station and the unit id that end every line: the host name, and an id
// of the line's own.
void ExpectStationAndUnitId(const std::vector<std::string>& fields) {
  // ASSERT leaves only this helper, not the test that called it, so the callers check the count
  // themselves before they index.
  ASSERT_EQ(fields.size(), 15u);
  char host[256] = {};
  // The last byte stays zero, so the name is terminated even if it was cut short.
  gethostname(host, sizeof host - 1);
  EXPECT_EQ(fields[13], host);
  // The pattern is that of a random (version 4) UUID: the third group starts with 4 and the fourth
  // with 8, 9, a or b.
  EXPECT_TRUE(std::regex_match(fields[14], std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-"
                                                      "[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << fields[14];
}

class ProductionRecordE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_.WriteText("Flash.ini", ChipProfile("FLASH", "USB", "Flash CodeSize=0x10000\r\n"));
    // The image carries version 0x0234, which differs from the 0x0100 the bench starts with, so a
    // completed write can be told from one that never happened.
    folder_.folder().WriteBytes("fw.bin", FirmwareImage(0x10000, 0x0234, 0xFF00));
  }
  ProgramResult Run(const std::vector<std::string>& arguments) {
    return bench_e2e::RunOn(folder_, bench_, arguments);
  }

  ProgramFolder folder_;
  // Built from folder_, so it must be declared after it.
  EmulatedBench bench_{folder_};
};

}  // namespace

TEST_F(ProductionRecordE2E, EachWriteAddsOneLineWithTheHubBeforeAndAfter) {
  ASSERT_EQ(Running(bench_), "firmware 0x0100");
  const ProgramResult ok = Run({"-w", "fw.bin"});
  ASSERT_EQ(ok.exitStatus, 0) << ok.out << ok.err;
  bench_.Emu("unplug", {"0"});
  const ProgramResult missing = Run({"-w", "fw.bin"});
  // An exit status keeps only the low eight bits of the code: 41511 - 162 * 256 = 39. The record
  // below holds the full number.
  ASSERT_EQ(missing.exitStatus, 39) << missing.out << missing.err;

  const std::vector<std::string> lines = Lines(folder_.ReadText(kRecord));
  // One header and two writes: the second run appends its line without repeating the header.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], kHeader);

  const std::vector<std::string> pass = Fields(lines[1]);
  ASSERT_EQ(pass.size(), 15u) << lines[1];
  ExpectStationAndUnitId(pass);
  EXPECT_TRUE(std::regex_match(pass[0], std::regex("[0-9]{4}-[01][0-9]-[0-3][0-9]T[0-2][0-9]:"
                                                   "[0-5][0-9]:[0-6][0-9]")))
      << pass[0];
  const std::string sha = Sha256Sum(folder_.path() + "fw.bin");
  // Time, duration, station and unit id vary from run to run, so they are copied from the line
  // itself and checked by pattern or host name instead. The remaining fields are fixed, with
  // firmware 0100 before and 0234 after.
  const std::vector<std::string> expected = {
      pass[0],  "-w", "Flash.ini", "2-1",  "2c7e86200001", "0100",   "2c7e86200001", "0234",
      "fw.bin", sha,  "0",         "PASS", pass[12],       pass[13], pass[14]};
  EXPECT_EQ(pass, expected);
  EXPECT_TRUE(std::regex_match(pass[12], std::regex("[0-9]+"))) << pass[12];

  const std::vector<std::string> fail = Fields(lines[2]);
  ASSERT_EQ(fail.size(), 15u) << lines[2];
  ExpectStationAndUnitId(fail);
  EXPECT_NE(fail[14], pass[14]);
  // With no hub found, the five fields from location to firmware after are empty, yet the bin's
  // name and digest are still recorded.
  const std::vector<std::string> expectedFail = {
      fail[0],  "-w",     "Flash.ini", "",  "",      "",
      "",       "",       "fw.bin",    sha, "41511", "Detect Device Fail! Please Insert HUB.",
      fail[12], fail[13], fail[14]};
  EXPECT_EQ(fail, expectedFail);
}

TEST_F(ProductionRecordE2E, ReadOnlyProgramFolderStillWritesTheHubWithoutARecord) {
  // The installed folder belongs to root and the user may not write it. Root
  // itself writes anywhere, so a root test runs the program as "nobody".
  const bool root = geteuid() == 0;
  const std::string dir = folder_.path();
  // The program may run as another user below and still has to use the bench's files, so they are
  // opened to everyone.
  std::filesystem::permissions(dir + "bench", std::filesystem::perms::all);
  for (const auto& entry : std::filesystem::directory_iterator(dir + "bench")) {
    std::filesystem::permissions(entry.path(), std::filesystem::perms::all);
  }
  // Without write permission on the folder no new file can be created in it, while the program and
  // its bin can still be read.
  ASSERT_EQ(chmod(dir.c_str(), 0555), 0);
  ProgramResult r;
  if (root) {
    r = RunProgram(
        "/usr/bin/setpriv",
        {"--reuid=65534", "--regid=65534", "--clear-groups", dir + "ambrevo", "-w", "fw.bin"},
        {bench_.Environment()}, dir);
  } else {
    r = Run({"-w", "fw.bin"});
  }
  // Restored before the checks, so the folder is writable again whatever they find.
  chmod(dir.c_str(), 0755);

  EXPECT_EQ(r.exitStatus, 0) << r.out << r.err;
  // The absent record is not even mentioned on standard error.
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(Running(bench_), "firmware 0x0234");
  EXPECT_FALSE(folder_.Exists(kRecord));
}

TEST(ProductionRecordScalerE2E, ScalerUpdateIsRecordedWithTheHubItWentThrough) {
  ProgramFolder folder;
  EmulatedBench bench(folder, true);
  folder.WriteText("Hub.ini", ChipProfile("FLASH", "USB", ""));
  Bytes image(0x1000);
  // The bytes wrap at 256, so 37 * 7 = 259 is stored as 3; as 7 is odd, each run of 256 bytes
  // holds every value once.
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 7);
  folder.folder().WriteBytes("SCALER.BIN", image);

  const ProgramResult r = bench_e2e::RunOn(
      folder, bench, {"-s", "SCALER.BIN", "-a", "0x236", "-p", "0x237", "-m", "0"});
  ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;

  const std::vector<std::string> lines = Lines(folder.ReadText(kRecord));
  ASSERT_EQ(lines.size(), 2u);
  const std::vector<std::string> f = Fields(lines[1]);
  ASSERT_EQ(f.size(), 15u) << lines[1];
  ExpectStationAndUnitId(f);
  // The hub is only the way to the scaler: its serial and its firmware 0100 are the same before
  // and after, and the bin and digest are those of the scaler image.
  const std::vector<std::string> expected = {
      f[0],   "-s",           "Hub.ini", "2-1",        "2c7e86200001",
      "0100", "2c7e86200001", "0100",    "SCALER.BIN", Sha256Sum(folder.path() + "SCALER.BIN"),
      "0",    "PASS",         f[12],     f[13],        f[14]};
  EXPECT_EQ(f, expected);
}
