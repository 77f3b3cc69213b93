// EFUSE from the console against the emulated bench: burns that only add
// bits, refused burns that would clear one, the merge IC's two halves and its
// checksum byte, the dumps, and the PCIe forms that transfer nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/bench_fixture.h"
#include "tests/e2e/emulated_bench_fixture.h"
#include "tests/e2e/program_folder.h"

using bench_e2e::Bytes;
using bench_e2e::EmulatedBench;
using bench_e2e::HexText;
using bench_e2e::LastErrorLine;
using bench_e2e::RunOn;
using testing_support::ProgramFolder;
using testing_support::ProgramResult;

namespace {

std::string Profile(const std::string& icName, const std::string& bus = "USB") {
  // A short wait keeps the reset after a burn quick on the bench.
  return "[Ambrevo Config]\r\nProject Type=EFUSE\r\nBus Type=" + bus + "\r\nIc Name=" + icName +
         "\r\nWait Time=10\r\n";
}

// Byte i is seed + 11 * i modulo 256: seed 0x10 gives 0x10, 0x1B and, at i = 22, wraps to 0x02. As
// 11 is odd, no value repeats within 256 bytes, so a byte at the wrong offset shows in a compare.
Bytes Pattern(uint8_t seed, size_t length = 40) {
  Bytes bytes(length);
  for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 11);
  return bytes;
}

// Googletest builds a new fixture object for each test, so every test starts with a blank EFUSE
// and a reset count of 0; the absolute figures expected below rely on that.
class EfuseE2E : public ::testing::Test {
 protected:
  void UseProfile(const std::string& icName, const std::string& bus = "USB") {
    folder_.WriteText("Efuse.ini", Profile(icName, bus));
  }
  ProgramResult Run(const std::vector<std::string>& arguments) {
    return RunOn(folder_, bench_, arguments);
  }

  // Must stay declared before bench_, whose constructor uses the folder; members are built in
  // declaration order.
  ProgramFolder folder_;
  EmulatedBench bench_{folder_};
};

TEST_F(EfuseE2E, BurnThatOnlyAddsBitsIsBurntAndTheHubReset) {
  UseProfile("VEK8640");
  const Bytes burnt = Pattern(0x10);
  bench_.Load("efuse", burnt);
  Bytes image = Pattern(0x37);
  // Keeping the old bits lets the burn through: byte 1 becomes 0x42 | 0x1B = 0x5B, while 0x42
  // alone would clear bit 0.
  for (size_t i = 0; i < image.size(); ++i) image[i] |= burnt[i];
  folder_.folder().WriteBytes("efuse.bin", image);

  const ProgramResult r = Run({"-w", "efuse.bin"});
  EXPECT_EQ(r.exitStatus, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(bench_.Dump("efuse"), image);
  EXPECT_EQ(bench_.Resets(), 1);
}

TEST_F(EfuseE2E, BurnThatWouldClearABitIsRefusedAndNothingChanges) {
  UseProfile("VEK8640");
  Bytes burnt(40, 0x00);
  burnt[7] = 0x81;
  bench_.Load("efuse", burnt);
  // Going from 0x00 to 0xFF only adds bits, so byte 7 alone causes the refusal, and a partial burn
  // of the others would show in the dump.
  Bytes image(40, 0xFF);
  image[7] = 0x80;  // would clear bit 0 of byte 7
  folder_.folder().WriteBytes("efuse.bin", image);

  const ProgramResult r = Run({"-w", "efuse.bin"});
  // The exit status is the low byte of the error number: 41602 - 162 * 256 = 130.
  EXPECT_EQ(r.exitStatus, 130);
  EXPECT_EQ(LastErrorLine(r.err), "error 41602: EFUSE Data is invalid!");
  EXPECT_EQ(bench_.Dump("efuse"), burnt);
  EXPECT_EQ(bench_.Resets(), 0);
}

TEST_F(EfuseE2E, HubThatDoesNotComeBackAfterTheBurnEndsWith41512) {
  UseProfile("VEK8640");
  bench_.Emu("fault", {"0", "no-return"});
  const Bytes image = Pattern(0x44);
  folder_.folder().WriteBytes("efuse.bin", image);

  const ProgramResult r = Run({"-w", "efuse.bin"});
  EXPECT_EQ(r.exitStatus, 40);
  EXPECT_EQ(LastErrorLine(r.err), "error 41512: Reset Device Fail!");
  // The EFUSE was burnt before the reset; only the reset failed.
  EXPECT_EQ(bench_.Dump("efuse"), image);
}

TEST_F(EfuseE2E, FileShorterThanTheBurnIsRefusedBeforeAnythingIsBurnt) {
  struct Case {
    const char* icName;
    const char* selector;
    size_t length;
  };
  // Each file is one byte short: a single EFUSE takes 40 bytes, the merge file 80, and selector 4
  // needs its bytes 40 to 79. Both cases can share one bench because neither burns anything.
  for (const Case& c : {Case{"VEK8640", "0", 39}, Case{"VEK8630Merge", "4", 79}}) {
    UseProfile(c.icName);
    bench_.SetSelector(c.selector);
    folder_.folder().WriteBytes("short.bin", Bytes(c.length, 0xFF));
    const ProgramResult r = Run({"-w", "short.bin"});
    EXPECT_EQ(r.exitStatus, 129) << c.icName;
    EXPECT_EQ(LastErrorLine(r.err), "error 41601: Load EFUSE Data Fail!") << c.icName;
    EXPECT_EQ(bench_.Dump("efuse"), Bytes(40, 0x00)) << c.icName;
    EXPECT_EQ(bench_.Resets(), 0) << c.icName;
  }
}

TEST_F(EfuseE2E, MergeIcBurnsTheHalfTheSelectorPicks) {
  const Bytes first = Pattern(0x01), second = Pattern(0x80);
  Bytes file = first;
  file.insert(file.end(), second.begin(), second.end());
  struct Case {
    const char* selector;
    const Bytes& expected;
  };
  for (const Case& c : {Case{"3", first}, Case{"4", second}}) {
    // Each half needs a blank EFUSE of its own: burning 0x80 over the first half's 0x01 in byte 0
    // would clear a bit and be refused.
    ProgramFolder folder;
    EmulatedBench bench(folder);
    folder.WriteText("Efuse.ini", Profile("VEK8630Merge"));
    bench.SetSelector(c.selector);
    folder.folder().WriteBytes("merge.bin", file);
    const ProgramResult r = RunOn(folder, bench, {"-w", "merge.bin"});
    EXPECT_EQ(r.exitStatus, 0) << c.selector << r.err;
    EXPECT_EQ(bench.Dump("efuse"), c.expected) << c.selector;
  }
}

TEST_F(EfuseE2E, MergeIcReadAddsTheChecksumByteToTheFirstCopy) {
  UseProfile("VEK8630Merge");
  Bytes efuse = Pattern(0x21);
  bench_.Load("efuse", efuse);
  // The sum starts at 0x5A and adds bytes 0 to 35 modulo 256. Here that is 90 + 8118 = 8208, so
  // 0x10 replaces the pattern's 0xAD at offset 36. The second copy is appended from the unchanged
  // EFUSE and keeps 0xAD.
  uint8_t sum = 0x5A;
  for (int i = 0; i < 36; ++i) sum = static_cast<uint8_t>(sum + efuse[i]);
  Bytes expected = efuse;
  expected[36] = sum;
  expected.insert(expected.end(), efuse.begin(), efuse.end());

  const ProgramResult r = Run({"-r", "merge.bin"});
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_EQ(folder_.folder().ReadBytes("merge.bin"), expected);
}

TEST_F(EfuseE2E, DumpsOfAUsbEfuse) {
  UseProfile("VEK8640");
  const Bytes efuse = Pattern(0xA0);
  bench_.Load("efuse", efuse);

  ProgramResult r = Run({"-r", "dump/efuse.bin"});
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_EQ(folder_.folder().ReadBytes("dump/efuse.bin"), efuse);

  r = Run({"-t", "efuse.txt"});
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  const std::string text = folder_.ReadText("efuse.txt");
  EXPECT_EQ(text.size(), 124u);
  EXPECT_EQ(text, HexText(efuse));
}

TEST_F(EfuseE2E, PcieFormsCreateNoFileAndEndWithZero) {
  UseProfile("VEK8640", "PCIE");
  // Eight bytes would be too short for a USB burn, yet the PCIe form still ends with 0.
  folder_.folder().WriteBytes("efuse.bin", Bytes(8, 0xFF));
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-r", "out.bin"}, {"-t", "out.txt"}, {"-w", "efuse.bin"}}) {
    const ProgramResult r = Run(args);
    EXPECT_EQ(r.exitStatus, 0) << args[0] << r.err;
    EXPECT_EQ(r.err, "") << args[0];
  }
  EXPECT_FALSE(folder_.Exists("out.bin"));
  EXPECT_FALSE(folder_.Exists("out.txt"));
  EXPECT_EQ(bench_.Dump("efuse"), Bytes(40, 0x00));
}

}  // namespace
