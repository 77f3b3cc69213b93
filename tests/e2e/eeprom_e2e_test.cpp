// EEPROM write, dumps and erase as a user runs them, on USB and PCIe
// profiles: exit status, the bytes the bench's EEPROM holds afterwards, the
// resets of the hub, and the dump files.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/bench_fixture.h"

using bench_e2e::Bytes;
using bench_e2e::ChipProfile;
using bench_e2e::EmulatedBench;
using bench_e2e::LastErrorLine;
using testing_support::ProgramFolder;
using testing_support::ProgramResult;

namespace {

// Byte i is start + 3 * i, cut to eight bits: Counting(4, 0x40) gives 0x40, 0x43, 0x46, 0x49. As 3
// shares no factor with 256, no value comes back within 256 bytes, so a chunk that is shifted,
// swapped or written twice shows up in a comparison.
Bytes Counting(size_t n, uint8_t start) {
  Bytes bytes(n);
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(start + i * 3);
  return bytes;
}

class EepromE2E : public ::testing::Test {
 protected:
  // Replaces the whole profile, so a test can change the bus between runs. It has to come before
  // Run, since the constructor writes no profile.
  void UseBus(const std::string& bus) {
    folder_.WriteText("Eeprom.ini", ChipProfile("EEPROM", bus, ""));
  }
  ProgramResult Run(const std::vector<std::string>& arguments) {
    return bench_e2e::RunOn(folder_, bench_, arguments);
  }

  // Declared before bench_, whose initializer takes it: members are built in this order and
  // destroyed in reverse, so the folder outlives the bench.
  ProgramFolder folder_;
  EmulatedBench bench_{folder_};
};

}  // namespace

// The old content is 128 bytes and the file only 100, so the last 28 bytes tell an erase of the
// whole EEPROM from a plain overwrite.
TEST_F(EepromE2E, WriteErasesAllThenWritesTheFileAndResetsOnUsbOnly) {
  struct Case {
    const char* bus;
    int resets;
  };
  for (const Case& c : {Case{"USB", 1}, Case{"PCIE", 0}}) {
    UseBus(c.bus);
    bench_.Load("eeprom", Counting(128, 7));
    // Both passes share one bench and its reset count, so each pass compares against the count it
    // started with.
    const int before = bench_.Resets();
    const Bytes file = Counting(100, 0x40);
    folder_.folder().WriteBytes("ee.bin", file);

    const ProgramResult r = Run({"-w", "ee.bin"});

    EXPECT_EQ(r.exitStatus, 0) << c.bus << r.out << r.err;
    EXPECT_EQ(r.err, "") << c.bus;
    Bytes expected = file;
    // Bytes 0 to 99 come from the file, and 100 to 127 must read 0xFF, the erased value. Without
    // the erase they would still hold the old pattern.
    expected.resize(128, 0xFF);
    EXPECT_EQ(bench_.Dump("eeprom"), expected) << c.bus;
    EXPECT_EQ(bench_.Resets() - before, c.resets) << c.bus;
  }
}

TEST_F(EepromE2E, DumpsIntoFoldersThatDoNotExistYet) {
  for (const char* bus : {"USB", "PCIE"}) {
    UseBus(bus);
    const Bytes content = Counting(128, 0x21);
    bench_.Load("eeprom", content);
    // A folder name for each bus, out-USB and out-PCIE, so the second pass also starts without its
    // folders.
    const std::string dir = std::string("out-") + bus;

    ProgramResult r = Run({"-r", dir + "/a/ee.bin"});
    EXPECT_EQ(r.exitStatus, 0) << bus << r.err;
    EXPECT_EQ(folder_.folder().ReadBytes(dir + "/a/ee.bin"), content) << bus;

    // The a and b subfolders keep the two dumps apart: the text dump has to create a folder of its
    // own as well. It is compared with the same content put through HexText.
    r = Run({"-t", dir + "/b/ee.txt"});
    EXPECT_EQ(r.exitStatus, 0) << bus << r.err;
    EXPECT_EQ(folder_.ReadText(dir + "/b/ee.txt"), bench_e2e::HexText(content)) << bus;
  }
}

// Both options must leave 128 bytes of 0xFF; they differ in the reset, which only -e performs.
TEST_F(EepromE2E, EraseWithAndWithoutResetOnUsb) {
  UseBus("USB");
  struct Case {
    const char* option;
    int resets;
  };
  for (const Case& c : {Case{"-c", 0}, Case{"-e", 1}}) {
    // Loaded again for each option, or -e would find the EEPROM already erased by -c and pass
    // without doing anything.
    bench_.Load("eeprom", Counting(128, 9));
    const int before = bench_.Resets();
    const ProgramResult r = Run({c.option});
    EXPECT_EQ(r.exitStatus, 0) << c.option << r.err;
    EXPECT_EQ(bench_.Dump("eeprom"), Bytes(128, 0xFF)) << c.option;
    EXPECT_EQ(bench_.Resets() - before, c.resets) << c.option;
  }
}

TEST_F(EepromE2E, EraseIsNotSupportedOnPcie) {
  UseBus("PCIE");
  const Bytes content = Counting(128, 9);
  bench_.Load("eeprom", content);
  for (const char* option : {"-c", "-e"}) {
    const ProgramResult r = Run({option});
    // The exit status is the low byte of the error number: 41500 - 162 * 256 = 28.
    EXPECT_EQ(r.exitStatus, 28) << option;
    EXPECT_EQ(LastErrorLine(r.err), "error 41500: Not Support!") << option;
  }
  // Checked once after both options, so neither refusal may have changed a byte or reset the hub.
  // The reset count is compared with zero because each test gets a fresh fixture.
  EXPECT_EQ(bench_.Dump("eeprom"), content);
  EXPECT_EQ(bench_.Resets(), 0);
}

// What the EEPROM holds after the failed run: the content loaded before it, all 0xFF, or the first
// 128 bytes of the file.
enum class After { kUnchanged, kErased, kFileHead };

// One failing run. The status is the error's low byte, as in 41805 & 0xFF = 77, and a case with
// kFileHead needs a fileSize of at least 128, because the test copies that many bytes from the
// file.
struct EepromFault {
  const char* name;
  std::vector<std::string> arguments;
  size_t fileSize;  // of ee.bin
  const char* key;  // empty: no fault
  const char* value;
  uint32_t error;
  int status;  // its exit status
  const char* text;
  After after;
};

// Adds the parameter to the plain fixture, so the test body can use GetParam beside UseBus and
// Run.
class EepromFaultE2E : public EepromE2E, public ::testing::WithParamInterface<EepromFault> {};

TEST_P(EepromFaultE2E, EndsWithItsError) {
  const EepromFault& f = GetParam();
  UseBus("USB");
  const Bytes content = Counting(128, 5);
  bench_.Load("eeprom", content);
  const Bytes file = Counting(f.fileSize, 0x80);
  folder_.folder().WriteBytes("ee.bin", file);
  // With an empty key the hub works normally and the error has to come from the arguments or the
  // file size.
  if (*f.key != '\0') bench_.Set("0", f.key, f.value);
  // Counted once content and fault are in place, so only the run itself can change the number.
  const int resets = bench_.Resets();

  const ProgramResult r = Run(f.arguments);

  EXPECT_EQ(r.exitStatus, f.status) << r.out << r.err;
  EXPECT_EQ(LastErrorLine(r.err), "error " + std::to_string(f.error) + ": " + f.text);
  const Bytes expected = f.after == After::kErased     ? Bytes(128, 0xFF)
                         : f.after == After::kFileHead ? Bytes(file.begin(), file.begin() + 128)
                                                       : content;
  EXPECT_EQ(bench_.Dump("eeprom"), expected);
  // A failed read must not leave a dump behind, not even a partial one; the cases that don't read
  // never name this file as output.
  EXPECT_FALSE(folder_.Exists("dump.bin"));
  // A failed write is not followed by a reset.
  if (f.error != 41512) {
    // Error 41512 is left out because those runs get as far as the reset, and it is the reset that
    // fails.
    EXPECT_EQ(bench_.Resets(), resets);
  }
}

// The expected contents also pin the order of a write. A missing file leaves the EEPROM unchanged,
// so the file is loaded before the erase. A fault on WriteEEPROM is reported as a failed erase,
// since the erase comes first and goes through that same command. A failed reset finds the new
// data already in place.
INSTANTIATE_TEST_SUITE_P(Faults, EepromFaultE2E,
                         ::testing::Values(EepromFault{"MissingFile",
                                                       {"-w", "missing.bin"},
                                                       128,
                                                       "",
                                                       "",
                                                       41801,
                                                       73,
                                                       "Load EEPROM Data Fail!",
                                                       After::kUnchanged},
                                           EepromFault{"Erase",
                                                       {"-w", "ee.bin"},
                                                       128,
                                                       "Fail.WriteEEPROM",
                                                       "3",
                                                       41805,
                                                       77,
                                                       "Erase EEPROM Fail!",
                                                       After::kUnchanged},
                                           // The hub refuses the chunk beyond its 128 bytes, after
                                           // the erase and the first 128 bytes went in.
                                           EepromFault{"FileLongerThanTheEeprom",
                                                       {"-w", "ee.bin"},
                                                       136,
                                                       "",
                                                       "",
                                                       41806,
                                                       78,
                                                       "Update EEPROM Data Fail!",
                                                       After::kFileHead},
                                           EepromFault{"Read",
                                                       {"-r", "dump.bin"},
                                                       128,
                                                       "Fail.ReadEEPROM",
                                                       "3",
                                                       41804,
                                                       76,
                                                       "Read EEPROM Fail!",
                                                       After::kUnchanged},
                                           EepromFault{"ResetAfterErase",
                                                       {"-e"},
                                                       128,
                                                       "Fail.SWReset",
                                                       "3",
                                                       41512,
                                                       40,
                                                       "Reset Device Fail!",
                                                       After::kErased},
                                           EepromFault{"ResetAfterWrite",
                                                       {"-w", "ee.bin"},
                                                       128,
                                                       "Fail.SWReset",
                                                       "3",
                                                       41512,
                                                       40,
                                                       "Reset Device Fail!",
                                                       After::kFileHead},
                                           EepromFault{"NoHub",
                                                       {"-r", "dump.bin"},
                                                       128,
                                                       "Present",
                                                       "0",
                                                       41511,
                                                       39,
                                                       "Detect Device Fail! Please Insert HUB.",
                                                       After::kUnchanged}),
                         [](const ::testing::TestParamInfo<EepromFault>& info) {
                           // The name becomes part of the test's name, so it must be unique and
                           // made of letters, digits or underscores, without blanks.
                           return info.param.name;
                         });

TEST_F(EepromE2E, TwoHubsBreakTheOneHubRule) {
  UseBus("USB");
  bench_.Emu("init", {"--hubs", "2", "--fast", "--force"});
  // Taken after init, which sets the bench up anew with two hubs; an earlier dump would describe
  // the bench it replaces.
  const Bytes before = bench_.Dump("eeprom");
  // The first list spells out its type because the element type is deduced from it; the bare
  // braces after it can't supply one.
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"-r", "dump.bin"}, {"-w", "dump.bin"}, {"-e"}}) {
    // Written before each run so that -w has a file to load and can't fail for a missing one,
    // which would end with 73 instead of 41.
    folder_.folder().WriteBytes("dump.bin", Counting(16, 1));
    const ProgramResult r = Run(arguments);
    EXPECT_EQ(r.exitStatus, 41) << arguments[0];
  }
  EXPECT_EQ(bench_.Dump("eeprom"), before);
}
