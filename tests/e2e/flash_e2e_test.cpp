// Flash firmware update and flash dumps as a user runs them: ambrevo in its
// own program folder against an emulated hub, checked by exit status, console
// lines, the bytes the bench stores, what the hub runs afterwards and the
// dump files.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "tests/e2e/bench_fixture.h"
#include "tests/support/byte_compare.h"
#include "tests/support/firmware_image.h"

using bench_e2e::Bytes;
using bench_e2e::ChipProfile;
using bench_e2e::ConsolePercents;
using bench_e2e::EmulatedBench;
using bench_e2e::HasValidTag;
using bench_e2e::LastErrorLine;
using bench_e2e::Running;
using testing_support::FirmwareImage;
using testing_support::ProgramFolder;
using testing_support::ProgramResult;

namespace {

constexpr uint32_t kBenchCodeSize = 0x10000;  // the code area of a new bench hub

Bytes Head(const Bytes& bytes, size_t n) {
  return Bytes(bytes.begin(), bytes.begin() + static_cast<long>(std::min(n, bytes.size())));
}

bool NeverGoesBack(const std::vector<int>& values) {
  for (size_t i = 1; i < values.size(); ++i) {
    if (values[i] < values[i - 1]) return false;
  }
  return true;
}

// The image as the checksum step leaves it: the five vendor-block bytes after
// the version cleared, and the two checksum words at 0x7EFC as worked out for
// it apart from the product (python3, from the image bytes).
Bytes WithChecksums(Bytes image, uint32_t vendorBlock, const std::array<uint8_t, 4>& words) {
  for (uint32_t i = 11; i < 16; ++i) image[vendorBlock + i] = 0;
  std::copy(words.begin(), words.end(), image.begin() + 0x7EFC);
  return image;
}

class FlashE2E : public ::testing::Test {
 protected:
  void UseProfile(const std::string& vendorInfo) {
    folder_.WriteText("Flash.ini", ChipProfile("FLASH", "USB", vendorInfo));
  }
  void WriteFirmware(const Bytes& image) { folder_.folder().WriteBytes("fw.bin", image); }
  ProgramResult Run(const std::vector<std::string>& arguments) {
    return bench_e2e::RunOn(folder_, bench_, arguments);
  }

  ProgramFolder folder_;
  EmulatedBench bench_{folder_};
};

}  // namespace

// --- Successful downloads --------------------------------------------------

struct WriteCase {
  const char* name;
  uint32_t size;
  int64_t tagOffset;
  const char* vendorInfo;
  const char* running;
};

class FlashWriteE2E : public FlashE2E, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(FlashWriteE2E, FlashHoldsTheImageAndTheHubRunsIt) {
  const WriteCase& c = GetParam();
  bench_.Set("0", "CodeSize", std::to_string(c.size));
  UseProfile(c.vendorInfo);
  const Bytes image = FirmwareImage(c.size, 0x0234, c.tagOffset);
  WriteFirmware(image);

  const ProgramResult r = Run({"-w", "fw.bin"});

  EXPECT_EQ(r.exitStatus, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_SAME_BYTES(Head(bench_.Dump("flash"), c.size), image);
  EXPECT_EQ(Running(bench_), c.running);
  const std::string lines[] = {"Load firmware binary file success.\r\n",
                               "Begin to download firmware to hub.\r\n", "Erase flash success.\r\n",
                               "Update flash code complete 100%.\r\n"};
  size_t at = 0;
  for (const std::string& line : lines) {
    const size_t found = r.out.find(line, at);
    ASSERT_NE(found, std::string::npos) << line << " in\n" << r.out;
    at = found + line.size();
  }
  const std::vector<int> percents = ConsolePercents(r.out);
  EXPECT_TRUE(NeverGoesBack(percents)) << r.out;
  EXPECT_EQ(percents.back(), 100);
}

INSTANTIATE_TEST_SUITE_P(
    Images, FlashWriteE2E,
    ::testing::Values(WriteCase{"Tagged", 0x2000, 0x1F00, "Flash BlockSize=4096\r\n",
                                "firmware 0x0234"},
                      // Without a tag the boot code stays in ROM code.
                      WriteCase{"Untagged", 0x2000, -1, "Flash BlockSize=4096\r\n", "ROM code"},
                      WriteCase{"LastBlockShorter", 0x1300, 0x1200, "Flash BlockSize=4096\r\n",
                                "firmware 0x0234"},
                      // The tag pair goes in with the blocks; the two bytes before it wait.
                      WriteCase{"PreOffset", 0x2000, 0x1F00,
                                "Flash BlockSize=4096\r\nPreOffset=3\r\n", "firmware 0x0234"},
                      WriteCase{"ResetPatchOnAHubThatDoesNotNeedIt", 0x2000, 0x1F00,
                                "Flash BlockSize=4096\r\nHUB ResetPatch=1\r\n", "firmware 0x0234"}),
    [](const ::testing::TestParamInfo<WriteCase>& info) { return info.param.name; });

TEST_F(FlashE2E, HighSpeedHubIsFoundAgainAfterItsResets) {
  bench_.Set("0", "Speed", "2");
  bench_.Set("0", "CodeSize", "0x2000");
  UseProfile("Flash BlockSize=4096\r\n");
  const Bytes image = FirmwareImage(0x2000, 0x0234, 0x1F00);
  WriteFirmware(image);

  const ProgramResult r = Run({"-w", "fw.bin"});

  EXPECT_EQ(r.exitStatus, 0) << r.out << r.err;
  EXPECT_EQ(r.out.find("Reset Device Fail!"), std::string::npos) << r.out;
  EXPECT_SAME_BYTES(Head(bench_.Dump("flash"), 0x2000), image);
  EXPECT_EQ(Running(bench_), "firmware 0x0234");
}

TEST_F(FlashE2E, ResetPatchLetsAHubThatNeedsItBoot) {
  bench_.Set("0", "CodeSize", "0x2000");
  bench_.Set("0", "ResetPatch", "1");
  const Bytes image = FirmwareImage(0x2000, 0x0234, 0x1F00);
  WriteFirmware(image);
  for (const char* patch : {"0", "1"}) {
    UseProfile(std::string("Flash BlockSize=4096\r\nHUB ResetPatch=") + patch + "\r\n");
    const ProgramResult r = Run({"-w", "fw.bin"});
    EXPECT_EQ(r.exitStatus, 0) << r.out << r.err;
    EXPECT_EQ(Running(bench_), patch[0] == '1' ? "firmware 0x0234" : "ROM code") << patch;
  }
}

TEST_F(FlashE2E, ChecksumsAreWrittenIntoTheImage) {
  bench_.Set("0", "CodeSize", "0x8000");
  UseProfile("Flash BlockSize=0x8000\r\nHUB CheckSum=1\r\n");
  const Bytes image = FirmwareImage(0x8000, 0x0234, 0x7F00);
  WriteFirmware(image);

  const ProgramResult r = Run({"-w", "fw.bin"});

  EXPECT_EQ(r.exitStatus, 0) << r.out << r.err;
  EXPECT_SAME_BYTES(Head(bench_.Dump("flash"), 0x8000),
                    WithChecksums(image, 0x7F00, {0x4E, 0x1F, 0xF7, 0x41}));
  EXPECT_EQ(Running(bench_), "firmware 0x0234");
  // The file itself is not changed.
  EXPECT_SAME_BYTES(folder_.folder().ReadBytes("fw.bin"), image);
}

TEST_F(FlashE2E, ChecksumImageShorterThan32KiBIsRefusedBeforeAnythingIsWritten) {
  UseProfile("Flash BlockSize=4096\r\nHUB CheckSum=1\r\n");
  const Bytes before = bench_.Dump("flash");
  const int resets = bench_.Resets();
  WriteFirmware(FirmwareImage(0x7F00, 0x0234, 0x7E00));

  const ProgramResult r = Run({"-w", "fw.bin"});

  EXPECT_EQ(r.exitStatus, 229);
  EXPECT_EQ(LastErrorLine(r.err), "error 41701: Load Flash Data Fail!");
  EXPECT_SAME_BYTES(bench_.Dump("flash"), before);
  EXPECT_EQ(bench_.Resets(), resets);
}

TEST_F(FlashE2E, MissingFirmwareFile) {
  UseProfile("Flash BlockSize=4096\r\n");
  const ProgramResult r = Run({"-w", "missing.bin"});
  EXPECT_EQ(r.exitStatus, 229);
  EXPECT_NE(r.out.find("Load firmware binary file fail."), std::string::npos) << r.out;
  EXPECT_EQ(LastErrorLine(r.err), "error 41701: Load Flash Data Fail!");
}

// --- Failures --------------------------------------------------------------

struct FaultCase {
  const char* name;
  const char* key;
  const char* value;
  uint32_t error;
  int status;  // its exit status
  const char* text;
  const char* consoleLine;
  bool validTagAfter;
};

class FlashFaultE2E : public FlashE2E, public ::testing::WithParamInterface<FaultCase> {};

// The image replaces a firmware of the same layout, its tag at the same place,
// so a flash without a valid tag shows that the old tag did not survive.
TEST_P(FlashFaultE2E, EndsWithTheErrorAndTheFlashStateItLeaves) {
  const FaultCase& c = GetParam();
  UseProfile("Flash BlockSize=0x8000\r\n");
  WriteFirmware(FirmwareImage(kBenchCodeSize, 0x0234, kBenchCodeSize - 256));
  bench_.Set("0", c.key, c.value);

  const ProgramResult r = Run({"-w", "fw.bin"});

  EXPECT_EQ(r.exitStatus, c.status) << r.out << r.err;
  EXPECT_EQ(LastErrorLine(r.err), "error " + std::to_string(c.error) + ": " + c.text);
  EXPECT_NE(r.out.find(c.consoleLine), std::string::npos) << r.out;
  EXPECT_EQ(HasValidTag(bench_.Dump("flash"), kBenchCodeSize), c.validTagAfter);
  EXPECT_TRUE(NeverGoesBack(ConsolePercents(r.out))) << r.out;
}

INSTANTIATE_TEST_SUITE_P(
    Faults, FlashFaultE2E,
    ::testing::Values(
        // Each attempt tries three times; Download makes two attempts.
        FaultCase{"Erase", "Fail.EraseFlash2", "6", 41705, 233, "Erase Flash Fail!",
                  "Erase flash fail.\r\n", false},
        // The first attempt clears the tag and fails at its first block; the
        // second cannot clear the tag and erases nothing.
        FaultCase{"Write", "Fail.WriteFlash2", "6 after 1", 41706, 234, "Update Flash Data Fail!",
                  "Update flash fail.\r\n", false},
        // Neither attempt can clear the old tag: the old firmware stays.
        FaultCase{"TagNotCleared", "Fail.WriteFlash2", "6", 41706, 234, "Update Flash Data Fail!",
                  "Update flash fail.\r\n", true},
        // The first attempt fails in its read-back, with the image written
        // untagged; the second cannot read the flash for old tags.
        FaultCase{"ReadBack", "Fail.ReadFlash2", "6 after 2", 41704, 232, "Read Flash Fail!",
                  "Read flash fail.\r\n", false},
        // Past the first reads for old tags, every read damaged: both
        // attempts fail in their compare.
        FaultCase{"Compare", "Corrupt.ReadFlash2", "always after 2", 41709, 237,
                  "Compare Data Fail!", "Compare flash code with firmware fail.\r\n", false},
        // The tag is in; the hub does not come back after the reset.
        FaultCase{"Reset", "Fail.ResetCode", "3", 41512, 40, "Reset Device Fail!",
                  "Download firmware to hub fail.\r\n", true},
        FaultCase{"RomCodeReset", "Fail.FWReset", "3", 41512, 40, "Reset Device Fail!",
                  "Open hub to ROM code mode fail.\r\n", true},
        FaultCase{"NoHub", "Present", "0", 41511, 39, "Detect Device Fail! Please Insert HUB.",
                  "Open hub to ROM code mode fail.\r\n", true}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return info.param.name; });

struct RetriedCase {
  const char* name;
  const char* key;
  const char* value;
  const char* failureLine;
  uint32_t error;
};

class FlashRetriedE2E : public FlashE2E, public ::testing::WithParamInterface<RetriedCase> {};

// The first attempt fails, the second puts the firmware in: the unit is good,
// so the command succeeds, and the failed attempt stays on the console and in
// the trace as one that was tried again.
TEST_P(FlashRetriedE2E, SucceedsAndShowsTheRetriedAttempt) {
  const RetriedCase& c = GetParam();
  UseProfile("Flash BlockSize=0x8000\r\n");
  folder_.WriteText("config.ini", "[Ambrevo Log]\r\nLogCategory=2\r\n");
  const Bytes image = FirmwareImage(kBenchCodeSize, 0x0234, kBenchCodeSize - 256);
  WriteFirmware(image);
  bench_.Set("0", c.key, c.value);

  const ProgramResult r = Run({"-w", "fw.bin"});

  EXPECT_EQ(r.exitStatus, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_SAME_BYTES(Head(bench_.Dump("flash"), kBenchCodeSize), image);
  EXPECT_EQ(Running(bench_), "firmware 0x0234");
  const std::string retried =
      "Download attempt 1 failed (error " + std::to_string(c.error) + "), trying again.\r\n";
  const size_t failed = r.out.find(c.failureLine);
  ASSERT_NE(failed, std::string::npos) << r.out;
  const size_t again = r.out.find(retried, failed);
  ASSERT_NE(again, std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Update flash code complete 100%.\r\n", again), std::string::npos) << r.out;
  const std::string trace = bench_e2e::TraceText(folder_);
  EXPECT_NE(trace.find("CFlashInfo_USB::Download:> download attempt 1 failed with error " +
                       std::to_string(c.error) + ", trying again\r\n"),
            std::string::npos)
      << trace;
}

INSTANTIATE_TEST_SUITE_P(
    FirstAttemptOnly, FlashRetriedE2E,
    ::testing::Values(
        // One bit flipped in the first read-back: the compare fails once.
        RetriedCase{"CorruptedReadBack", "Corrupt.ReadFlash2", "1 after 2",
                    "Compare flash code with firmware fail.\r\n", 41709},
        RetriedCase{"Erase", "Fail.EraseFlash2", "3", "Erase flash fail.\r\n", 41705},
        // Power lost in the middle of the erase (the change after the tag's
        // clearing): the hub starts again, and the second attempt opens it
        // again instead of talking to the handle it lost.
        RetriedCase{"PowerLostInTheErase", "PowerCut", "1 erased", "Erase flash fail.\r\n", 41705},
        RetriedCase{"PowerLostInTheEraseOldCodeLeft", "PowerCut", "1 unchanged",
                    "Erase flash fail.\r\n", 41705}),
    [](const ::testing::TestParamInfo<RetriedCase>& info) { return info.param.name; });

// When the hub that lost its power in the erase cannot be opened again, the
// command ends with the erase's error, the step that failed first, and not
// with that of the second attempt's open.
TEST_F(FlashE2E, PowerLostInTheEraseAndNoSecondOpenEndsWithTheEraseError) {
  UseProfile("Flash BlockSize=0x8000\r\n");
  WriteFirmware(FirmwareImage(kBenchCodeSize, 0x0234, kBenchCodeSize - 256));
  bench_.Set("0", "PowerCut", "1 erased");
  // The first attempt's opening takes three opens: the hub, and the search for
  // it after its reset into ROM code. Every later open fails.
  bench_.Set("0", "Fail.Open", "always after 3");

  const ProgramResult r = Run({"-w", "fw.bin"});

  EXPECT_EQ(r.exitStatus, 41705 & 0xFF) << r.out << r.err;
  EXPECT_EQ(LastErrorLine(r.err), "error 41705: Erase Flash Fail!") << r.err;
  const size_t again = r.out.find("Download attempt 1 failed (error 41705), trying again.\r\n");
  ASSERT_NE(again, std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Open hub to ROM code mode fail.\r\n", again), std::string::npos) << r.out;
  EXPECT_FALSE(HasValidTag(bench_.Dump("flash"), kBenchCodeSize));
}

TEST_F(FlashE2E, FailedTagWriteLeavesNoValidTag) {
  UseProfile("Flash BlockSize=0x8000\r\n");
  WriteFirmware(FirmwareImage(kBenchCodeSize, 0x0234, kBenchCodeSize - 256));
  // The tag clearing and both blocks go in; every write after them fails, so
  // the first attempt stops at the tag and the second at clearing it again.
  // The command ends with the error of the step that failed first.
  bench_.Set("0", "Fail.WriteFlash2", "always after 3");

  const ProgramResult r = Run({"-w", "fw.bin"});

  const size_t tagFail = r.out.find("Write Tag fail.\r\n");
  ASSERT_NE(tagFail, std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Update flash fail.\r\n", tagFail), std::string::npos) << r.out;
  EXPECT_EQ(r.exitStatus, 41915 & 0xFF) << r.out << r.err;
  EXPECT_EQ(LastErrorLine(r.err), "error 41915: Write Tag Fail!");
  EXPECT_FALSE(HasValidTag(bench_.Dump("flash"), kBenchCodeSize));
  EXPECT_NE(Running(bench_), "firmware 0x0234");
}

// --- Dumps -----------------------------------------------------------------

TEST_F(FlashE2E, DumpsIntoFoldersThatDoNotExistYet) {
  UseProfile("Flash BlockSize=0x8000\r\nFlash CodeSize=0x10000\r\n");
  const Bytes flash = Head(bench_.Dump("flash"), 0x10000);

  ProgramResult r = Run({"-r", "dumps/bin/flash.bin"});
  EXPECT_EQ(r.exitStatus, 0) << r.out << r.err;
  EXPECT_SAME_BYTES(folder_.folder().ReadBytes("dumps/bin/flash.bin"), flash);

  r = Run({"-t", "dumps/text/flash.txt"});
  EXPECT_EQ(r.exitStatus, 0) << r.out << r.err;
  EXPECT_EQ(folder_.ReadText("dumps/text/flash.txt"), bench_e2e::HexText(flash));
  EXPECT_TRUE(NeverGoesBack(ConsolePercents(r.out))) << r.out;
}

TEST_F(FlashE2E, DumpThatCannotBeWrittenFailsTheCommand) {
  UseProfile("Flash BlockSize=0x8000\r\nFlash CodeSize=0x10000\r\n");
  // A file stands where the dump's folder would have to be.
  folder_.WriteText("taken", "not a folder");
  for (const char* option : {"-r", "-t"}) {
    const ProgramResult r = Run({option, "taken/dump.bin"});
    EXPECT_EQ(r.exitStatus, 58) << option << r.out << r.err;
    EXPECT_NE(r.err.find("Create Directory ("), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("Write file taken/dump.bin fail.\r\n"), std::string::npos) << r.out;
    EXPECT_EQ(LastErrorLine(r.err), "error 41530: Load File Data Fail!");
  }
}

TEST_F(FlashE2E, FailedReadWritesNoFile) {
  UseProfile("Flash BlockSize=0x8000\r\nFlash CodeSize=0x10000\r\n");
  bench_.Set("0", "Fail.ReadFlash2", "3");
  const ProgramResult r = Run({"-r", "dump.bin"});
  EXPECT_EQ(r.exitStatus, 232);
  EXPECT_EQ(LastErrorLine(r.err), "error 41704: Read Flash Fail!");
  EXPECT_FALSE(folder_.Exists("dump.bin"));
}

TEST_F(FlashE2E, ReadWithTwoHubsBreaksTheOneHubRule) {
  UseProfile("Flash CodeSize=0x10000\r\n");
  bench_.Emu("init", {"--hubs", "2", "--fast", "--force"});
  const ProgramResult r = Run({"-r", "dump.bin"});
  EXPECT_EQ(r.exitStatus, 41);
  EXPECT_EQ(LastErrorLine(r.err),
            "error 41513: Detected more than one device! Please Remove or Disable some hubs.");
  EXPECT_FALSE(folder_.Exists("dump.bin"));
}
