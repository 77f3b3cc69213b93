// The console as a test script or an MES drives it on a bench of three hubs:
// the list, one hub chosen by its place, verify, one JSON object on standard
// output, and statuses that tell a typing error from a result.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/bench_fixture.h"

using bench_e2e::Bytes;
using bench_e2e::ChipProfile;
using bench_e2e::EmulatedBench;
using bench_e2e::LastErrorLine;
using testing_support::Banner;
using testing_support::ProgramFolder;
using testing_support::ProgramResult;
using json = nlohmann::json;

namespace {

// Byte i is start + 5 * i modulo 256, so start 1 gives 01 06 0B. Two patterns with different
// starts differ at every offset, which makes a mix-up between hubs visible.
Bytes Pattern(size_t n, uint8_t start) {
  Bytes bytes(n);
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(start + i * 5);
  return bytes;
}

// A newline at the end of the text adds no empty last line, so the size is the number of lines
// written.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Standard output as one JSON object; the test fails when it is anything else.
json OneObject(const ProgramResult& r) {
  // accept() checks without throwing and takes exactly one JSON value, so a banner line or a
  // second object in the output fails here. The early return keeps parse() from throwing on such
  // text.
  EXPECT_TRUE(json::accept(r.out)) << r.out;
  if (!json::accept(r.out)) return json::object();
  const json object = json::parse(r.out);
  EXPECT_TRUE(object.is_object());
  return object;
}

class ConsoleOptionsE2E : public ::testing::Test {
 protected:
  // Gives hub 0, 1 and 2 (places 2-1, 2-2 and 2-3) EEPROM patterns starting at 0, 1 and 2, so a
  // command that reaches the wrong hub shows in the bytes.
  void SetUp() override {
    folder_.WriteText("Eeprom.ini", ChipProfile("EEPROM", "USB", ""));
    bench_.Emu("init", {"--hubs", "3", "--fast", "--force"});
    for (int hub = 0; hub < 3; ++hub) LoadEeprom(hub, Pattern(128, static_cast<uint8_t>(hub)));
  }
  ProgramResult Run(const std::vector<std::string>& arguments) {
    return bench_e2e::RunOn(folder_, bench_, arguments);
  }
  // Goes through the emulator instead of Run, so preparing a hub adds nothing to the records that
  // RecordLines counts. The same holds for the dumps in Eeprom.
  void LoadEeprom(int hub, const Bytes& bytes) {
    folder_.folder().WriteBytes("load.tmp", bytes);
    bench_.Emu("load", {std::to_string(hub), "eeprom", folder_.path() + "load.tmp"});
  }
  Bytes Eeprom(int hub) {
    bench_.Emu("dump", {std::to_string(hub), "eeprom", folder_.path() + "dump.tmp"});
    return folder_.folder().ReadBytes("dump.tmp");
  }
  // Reads one line per recorded run. A results file that does not exist yet counts as no records,
  // not as a failure.
  std::vector<std::string> RecordLines() {
    if (!folder_.Exists("Ambrevo-results.csv")) return {};
    std::vector<std::string> lines = Lines(folder_.ReadText("Ambrevo-results.csv"));
    if (!lines.empty()) lines.erase(lines.begin());  // the header
    return lines;
  }

  // The order of these two fields matters: members are built in declaration order, and bench_ is
  // built from folder_.
  ProgramFolder folder_;
  EmulatedBench bench_{folder_};
};

}  // namespace

TEST_F(ConsoleOptionsE2E, ListNamesEveryHubAndWhichOneAnotherProcessHolds) {
  const ProgramResult plain = Run({"--list"});
  EXPECT_EQ(plain.exitStatus, 0) << plain.err;
  EXPECT_EQ(plain.out,
            "2-1\tsuper\t-\t2c7e:8620\t0100\t2c7e86200001\tfree\n"
            "2-2\tsuper\t-\t2c7e:8620\t0100\t2c7e86200002\tfree\n"
            "2-3\tsuper\t-\t2c7e:8620\t0100\t2c7e86200003\tfree\n");

  // Another process holds the middle hub.
  const std::string lockPath = folder_.path() + "bench/ambrevo-hub-2-2.lock";
  // The lock is held by this test process, which makes it the other process from ambrevo's point
  // of view. O_CLOEXEC keeps the descriptor out of the programs started below, and LOCK_NB makes
  // the test fail at once instead of waiting if the lock is taken.
  const int lock = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(flock(lock, LOCK_EX | LOCK_NB), 0);
  const ProgramResult r = Run({"--list", "--json"});
  // Closing the only descriptor releases the flock, so this must come after the run that should
  // see the hub as held.
  close(lock);
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  const json object = OneObject(r);
  // These two are ASSERTs because the lines below index a const json array, which does not check
  // its bounds.
  ASSERT_TRUE(object["hubs"].is_array());
  ASSERT_EQ(object["hubs"].size(), 3u) << r.out;
  EXPECT_EQ(object["hubs"][0]["location"], "2-1");
  EXPECT_EQ(object["hubs"][0]["vid"], "2c7e");
  EXPECT_EQ(object["hubs"][0]["firmware"], "0100");
  EXPECT_EQ(object["hubs"][0]["held"], false);
  EXPECT_EQ(object["hubs"][1]["held"], true);
  EXPECT_EQ(object["hubs"][2]["serial"], "2c7e86200003");
  EXPECT_EQ(object["result"]["code"], 0);
}

// No hubs is a valid answer, not an error: the plain list prints nothing, and the JSON list
// carries an empty array. The two options are given in the other order here than in the test
// above.
TEST_F(ConsoleOptionsE2E, ListOfABenchWithoutHubsIsEmpty) {
  for (int hub = 0; hub < 3; ++hub) bench_.Emu("unplug", {std::to_string(hub)});
  const ProgramResult r = Run({"--list"});
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_EQ(r.out, "");
  const ProgramResult j = Run({"--json", "--list"});
  EXPECT_EQ(OneObject(j)["hubs"], json::array());
}

TEST_F(ConsoleOptionsE2E, AtWritesOnlyTheHubAtThatPlace) {
  const Bytes file = Pattern(128, 0x80);
  folder_.folder().WriteBytes("ee.bin", file);
  // Taken before the write, so that the neighbours on both sides can be compared with what they
  // held.
  const Bytes first = Eeprom(0), third = Eeprom(2);

  const ProgramResult r = Run({"--at", "2-2", "-w", "ee.bin"});

  EXPECT_EQ(r.exitStatus, 0) << r.out << r.err;
  EXPECT_EQ(Eeprom(1), file);
  EXPECT_EQ(Eeprom(0), first);
  EXPECT_EQ(Eeprom(2), third);
  const std::vector<std::string> records = RecordLines();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_NE(records[0].find(",-w,Eeprom.ini,2-2,2c7e86200002,"), std::string::npos) << records[0];
}

TEST_F(ConsoleOptionsE2E, WithoutAtSeveralHubsAreStillRefused) {
  folder_.folder().WriteBytes("ee.bin", Pattern(128, 0x80));
  const Bytes second = Eeprom(1);
  const ProgramResult r = Run({"-w", "ee.bin"});
  // A process can return only the low eight bits of its status, so 41513 arrives as 41. In the
  // same way 41511 arrives as 39 and 41709 as 237 in the tests below.
  EXPECT_EQ(r.exitStatus, 41513 & 0xFF);
  EXPECT_EQ(Eeprom(1), second);
}

TEST_F(ConsoleOptionsE2E, AtAPlaceWithoutAHubIsAClearError) {
  const ProgramResult r = Run({"--at", "2-9", "-r", "out.bin"});
  EXPECT_EQ(r.exitStatus, 41511 & 0xFF);
  // Searching for both lines as one string also checks that the explanation comes directly before
  // the error line.
  EXPECT_NE(r.err.find("no hub at location 2-9\nerror 41511: "), std::string::npos) << r.err;
  EXPECT_FALSE(folder_.Exists("out.bin"));
}

TEST_F(ConsoleOptionsE2E, VerifyComparesWithoutWritingAndNamesTheFirstDifference) {
  const Bytes stored = Eeprom(2);
  folder_.folder().WriteBytes("same.bin", stored);
  Bytes other = stored;
  // XOR with a non-zero mask is sure to change the byte: hub 2 holds 0x47 at this offset, and the
  // file gets 0x57.
  other[0x41] ^= 0x10;
  folder_.folder().WriteBytes("other.bin", other);
  folder_.folder().WriteBytes("longer.bin", [&] {
    Bytes longer = stored;
    longer.push_back(0);
    return longer;
  }());

  const ProgramResult equal = Run({"--at", "2-3", "-v", "same.bin"});
  EXPECT_EQ(equal.exitStatus, 0) << equal.out << equal.err;
  EXPECT_EQ(equal.err, "");

  const ProgramResult unequal = Run({"--at", "2-3", "-v", "other.bin"});
  EXPECT_EQ(unequal.exitStatus, 41709 & 0xFF);
  EXPECT_NE(unequal.err.find("verify: first difference at offset 0x41\n"), std::string::npos)
      << unequal.err;
  EXPECT_EQ(LastErrorLine(unequal.err), "error 41709: Compare Data Fail!");

  const ProgramResult longer = Run({"--json", "--at", "2-3", "-v", "longer.bin"});
  EXPECT_EQ(longer.exitStatus, 41709 & 0xFF);
  const json object = OneObject(longer);
  EXPECT_EQ(object["verify"]["equal"], false);
  // The file has 129 bytes and the EEPROM 128. All stored bytes agree, so the first difference is
  // the offset just past them.
  EXPECT_EQ(object["verify"]["first_difference"], 128);

  EXPECT_EQ(Eeprom(2), stored);
  const std::vector<std::string> records = RecordLines();
  // Each of the three verifies leaves a record, the two that found a difference included.
  ASSERT_EQ(records.size(), 3u);
  EXPECT_NE(records[0].find(",-v,Eeprom.ini,2-3,"), std::string::npos) << records[0];
  EXPECT_NE(records[1].find(",41709,Compare Data Fail!,"), std::string::npos) << records[1];
}

TEST_F(ConsoleOptionsE2E, ReadsLeaveARecordLineWithTheirPlaceAndTheHashOfTheFileWritten) {
  const ProgramResult r = Run({"--at", "2-1", "-r", "out.bin"});
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_EQ(folder_.folder().ReadBytes("out.bin"), Eeprom(0));
  const std::vector<std::string> records = RecordLines();
  ASSERT_EQ(records.size(), 1u);
  // The place, found without a request to the hub; serial and firmware need one.
  EXPECT_NE(records[0].find(",-r,Eeprom.ini,2-1,,,,,out.bin,"), std::string::npos) << records[0];
  // The expected hash comes from the system's tool, independent of the program under test. The
  // commas around it make sure that it fills a whole field.
  const ProgramResult sum =
      testing_support::RunProgram("/usr/bin/sha256sum", {folder_.path() + "out.bin"});
  EXPECT_NE(records[0].find("," + sum.out.substr(0, 64) + ","), std::string::npos) << records[0];
  EXPECT_NE(records[0].find(",0,PASS,"), std::string::npos) << records[0];
}

TEST_F(ConsoleOptionsE2E, JsonIsTheOnlyThingOnStandardOutput) {
  const Bytes file = Pattern(128, 0x33);
  folder_.folder().WriteBytes("ee.bin", file);

  const ProgramResult r = Run({"--json", "--at", "2-3", "-w", "ee.bin"});

  EXPECT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_EQ(r.out.find("Quelvane"), std::string::npos);
  // The text kept off standard output has to turn up here: --json moves it to standard error and
  // does not drop it.
  EXPECT_NE(r.err.find("Quelvane"), std::string::npos);
  const json object = OneObject(r);
  EXPECT_EQ(object["command"], "-w");
  EXPECT_EQ(object["file"], "ee.bin");
  EXPECT_EQ(object["at"], "2-3");
  EXPECT_EQ(object["location"], "2-3");
  EXPECT_EQ(object["before"]["serial"], "2c7e86200003");
  EXPECT_EQ(object["after"]["firmware"], "0100");
  EXPECT_EQ(object["result"]["code"], 0);
  EXPECT_EQ(object["result"]["text"], "");
  EXPECT_EQ(object["record_written"], true);
  // The duration changes from run to run, so only its type is checked.
  EXPECT_TRUE(object["duration_ms"].is_number_unsigned());
  EXPECT_EQ(object["exit_status"], 0);
  EXPECT_EQ(Eeprom(2), file);

  // A failure: the same one object, the error lines on standard error.
  const ProgramResult failed = Run({"--json", "--at", "2-7", "-w", "ee.bin"});
  EXPECT_EQ(failed.exitStatus, 41511 & 0xFF);
  const json failure = OneObject(failed);
  // The object keeps the full error code, while exit_status repeats the shortened value that the
  // shell sees, 39 here.
  EXPECT_EQ(failure["result"]["code"], 41511);
  EXPECT_EQ(failure["result"]["text"], "Detect Device Fail! Please Insert HUB.");
  EXPECT_EQ(failure["exit_status"], 41511 & 0xFF);
  EXPECT_EQ(LastErrorLine(failed.err), "error 41511: Detect Device Fail! Please Insert HUB.");

  // A bad command line, too.
  const ProgramResult bad = Run({"--json", "-count"});
  // 64 is the usual status for wrong usage (EX_USAGE) and differs from the shortened error codes
  // 39, 41 and 237, so a script can tell a typing error from a failed command.
  EXPECT_EQ(bad.exitStatus, 64);
  const json refusal = OneObject(bad);
  EXPECT_EQ(refusal["exit_status"], 64);
  EXPECT_EQ(refusal["command"], nullptr);

  const ProgramResult version = Run({"--json", "--version"});
  EXPECT_EQ(OneObject(version)["version"], "1.29.0.0");
}

TEST_F(ConsoleOptionsE2E, AWordThatOnlyBeginsLikeAnEraseErasesNothing) {
  const Bytes before = Eeprom(0);
  // One comparison after the loop is enough, because an erase by one of these words would leave
  // 0xFF bytes behind.
  for (const char* word : {"-check", "-config", "-count", "-exit", "/cx", "-Erasing"}) {
    const ProgramResult r = Run({"--at", "2-1", word});
    EXPECT_EQ(r.exitStatus, 64) << word;
    EXPECT_EQ(r.out, Banner()) << word;
  }
  EXPECT_EQ(Eeprom(0), before);
  // The counterpart to the loop: the full word, in capitals and with a slash, does erase this hub.
  // It shows that the unchanged bytes above came from the refused words and not from a hub that
  // cannot be erased.
  const ProgramResult erase = Run({"--at", "2-1", "/ERASE"});
  EXPECT_EQ(erase.exitStatus, 0) << erase.err;
  EXPECT_EQ(Eeprom(0), Bytes(128, 0xFF));
  EXPECT_EQ(Eeprom(1), Pattern(128, 1));
}

// The flash is read in ROM code; a verify gives the hub its firmware back and
// leaves the flash as it was.
TEST(ConsoleVerifyFlashE2E, LeavesTheHubRunningItsFirmwareAndTheFlashUnchanged) {
  ProgramFolder folder;
  EmulatedBench bench(folder);
  folder.WriteText("Flash.ini",
                   ChipProfile("FLASH", "USB", "Flash BlockSize=4096\r\nFlash CodeSize=0x400\r\n"));
  const Bytes flash = bench.Dump("flash");
  // Only the first 0x400 bytes go into the file, to match the Flash CodeSize of the profile.
  folder.folder().WriteBytes("same.bin", Bytes(flash.begin(), flash.begin() + 0x400));
  Bytes other(flash.begin(), flash.begin() + 0x400);
  // Flips one bit in the last byte of the code area, so a compare that stops short of the end
  // would miss it.
  other[0x3FF] ^= 1;
  folder.folder().WriteBytes("other.bin", other);

  const ProgramResult equal = bench_e2e::RunOn(folder, bench, {"-v", "same.bin"});
  EXPECT_EQ(equal.exitStatus, 0) << equal.out << equal.err;
  EXPECT_EQ(bench_e2e::Running(bench), "firmware 0x0100");
  const ProgramResult unequal = bench_e2e::RunOn(folder, bench, {"-v", "other.bin"});
  EXPECT_EQ(unequal.exitStatus, 41709 & 0xFF);
  EXPECT_NE(unequal.err.find("offset 0x3FF\n"), std::string::npos) << unequal.err;
  // Asked again after the failed compare, since that path also has to bring the hub back from ROM
  // code to its firmware.
  EXPECT_EQ(bench_e2e::Running(bench), "firmware 0x0100");
  // Compares the whole flash, including what lies behind the 0x400 bytes that were verified.
  EXPECT_EQ(bench.Dump("flash"), flash);
}
