// The scaler update from the console against the emulated bench's scaler:
// boot code and user code land in its SPI flash, invalid user code is refused
// before any transfer, a failed page leaves no tag, and the bridge transfers
// of one small update match the register sequence step by step.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/emulated_bench_fixture.h"
#include "tests/e2e/program_folder.h"
#include "tests/support/bridge_steps.h"
#include "tests/support/byte_compare.h"
#include "tests/support/firmware_image.h"

using bench_e2e::Bytes;
using bench_e2e::EmulatedBench;
using bench_e2e::LastErrorLine;
using bench_e2e::RunOn;
using bench_e2e::TraceText;
using testing_support::Banner;
using testing_support::D;
using testing_support::N;
using testing_support::ProgramFolder;
using testing_support::ProgramResult;
using testing_support::R;
using testing_support::ScalerCodeImageWithDistinctPages;
using testing_support::Step;
using testing_support::UsageText;
using testing_support::W;

namespace {

// In mode 1 the user code starts at 0x200000, and its two-byte tag lies in the 64 KiB block just
// below, at 0x1F0000 + 0xF8FE. Writing the tag therefore needs an erase of its own, outside the
// blocks that hold the code.
constexpr uint32_t kUserCodeArea = 0x200000;
constexpr uint32_t kTagAddress = 0x1FF8FE;

// The range is not checked: from + length must not exceed bytes.size(), or the iterators run past
// the end.
Bytes Slice(const Bytes& bytes, uint32_t from, uint32_t length) {
  return Bytes(bytes.begin() + from, bytes.begin() + from + length);
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

class ScalerE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_.WriteText(
        "Hub.ini", "[Ambrevo Config]\r\nProject Type=FLASH\r\nBus Type=USB\r\nIc Name=VEK8640\r\n");
  }
  // The scaler option's texts are taken in upper case; a name that is upper
  // case already is the same file either way.
  ProgramResult Update(const Bytes& image, const std::string& mode,
                       const std::string& wp = "0x236") {
    // Each call overwrites SCALER.BIN, so a test can call Update repeatedly with different images
    // in the same folder.
    folder_.folder().WriteBytes("SCALER.BIN", image);
    return RunOn(folder_, bench_, {"-s", "SCALER.BIN", "-a", wp, "-p", "0x237", "-m", mode});
  }

  // bench_ is constructed from folder_, and members are built in declaration order, so folder_
  // must stay above it. The true gives the bench a scaler behind the bridge.
  ProgramFolder folder_;
  EmulatedBench bench_{folder_, true};
};

TEST_F(ScalerE2E, BootCodeIsWrittenFromAddressZeroOverErasedBlocks) {
  // Erased flash reads 0xFF, so any zero left in these two 64 KiB blocks after the update would
  // show a place that was not erased.
  bench_.Load("spi", Bytes(0x20000, 0x00));  // blocks 0 and 1 hold an older image
  // One byte more than a 64 KiB block: the update has to erase block 1 as well and write a last
  // piece of a single byte.
  const Bytes image = ScalerCodeImageWithDistinctPages(0x10001, false);

  const ProgramResult r = Update(image, "0");
  EXPECT_EQ(r.exitStatus, 0) << r.out << r.err;
  EXPECT_TRUE(Contains(r.out, "Load scalar binary file success.\r\n")) << r.out;
  EXPECT_TRUE(Contains(r.out, "Scalar Update Progress 55%! ")) << r.out;
  EXPECT_TRUE(Contains(r.out, "Update scalar success.\r\n")) << r.out;
  const Bytes spi = bench_.Dump("spi");
  EXPECT_EQ(Slice(spi, 0, 0x10001), image);
  // The other 0xFFFF bytes of block 1 must be blank, which shows both that the whole block was
  // erased and that the one-byte tail brought no stray data with it.
  EXPECT_EQ(Slice(spi, 0x10001, 0x20000 - 0x10001), Bytes(0x20000 - 0x10001, 0xFF));
  // Mode 0 writes no tag; that belongs to user code alone.
  EXPECT_EQ(Slice(spi, kTagAddress, 2), Bytes(2, 0xFF));
}

TEST_F(ScalerE2E, UserCodeGoesToItsOwnAreaWithTheTag) {
  bench_.Load("spi", Bytes(0x10000, 0x5A));  // boot code, which must survive
  // load.tmp is the 64 KiB of 0x5A that the Load call above left in the folder, so these loads
  // must follow it. They dirty the tag's block and the two blocks that the user code will cover.
  bench_.Emu("load", {"0", "spi", folder_.path() + "load.tmp", "--offset", "0x1F0000"});
  bench_.Emu("load", {"0", "spi", folder_.path() + "load.tmp", "--offset", "0x200000"});
  bench_.Emu("load", {"0", "spi", folder_.path() + "load.tmp", "--offset", "0x210000"});
  const Bytes image = ScalerCodeImageWithDistinctPages(0x10100, true);

  const ProgramResult r = Update(image, "1");
  EXPECT_EQ(r.exitStatus, 0) << r.out << r.err;
  const Bytes spi = bench_.Dump("spi");
  EXPECT_EQ(Slice(spi, 0, 0x10000), Bytes(0x10000, 0x5A));
  EXPECT_EQ(Slice(spi, kUserCodeArea, 0x10100), image);
  // The image ends at 0x210100, so the remaining 0xFF00 bytes of its second block must have lost
  // their 0x5A to the erase.
  EXPECT_EQ(Slice(spi, kUserCodeArea + 0x10100, 0x10000 - 0x100), Bytes(0x10000 - 0x100, 0xFF));
  EXPECT_EQ(Slice(spi, kTagAddress, 2), (Bytes{0xAA, 0x55}));
  // The rest of the tag block was erased with it.
  EXPECT_EQ(Slice(spi, 0x1F0000, kTagAddress - 0x1F0000), Bytes(kTagAddress - 0x1F0000, 0xFF));
}

TEST_F(ScalerE2E, InvalidUserCodeIsRefusedBeforeAnyTransfer) {
  // Each image differs in one respect from the one accepted in the test above: the first is 0x100
  // bytes shorter, the second is built without the valid pair, and the third has a damaged one.
  Bytes wrongPair = ScalerCodeImageWithDistinctPages(0x10100, true);
  // The pair starts at 0xF8FE, so this changes its second byte: AA 55 becomes AA AA. A check of
  // the first byte alone would let it through.
  wrongPair[0xF8FF] = 0xAA;
  for (const Bytes& image : {ScalerCodeImageWithDistinctPages(0x10000, true),
                             ScalerCodeImageWithDistinctPages(0x10100, false), wrongPair}) {
    bench_.Record();
    const ProgramResult r = Update(image, "1");
    // The shell sees the low eight bits of the result code: 43065 = 168 * 256 + 57.
    EXPECT_EQ(r.exitStatus, 57) << image.size();
    EXPECT_EQ(LastErrorLine(r.err),
              "error 43065: User Code failed to verfify bytes at 0xF8FE, it should be 0xAA55");
    EXPECT_TRUE(Contains(r.out, "Scalar user code data validation failed! \r\n")) << r.out;
    EXPECT_TRUE(Contains(r.out, "Update scalar failed, please check.\r\n")) << r.out;
    EXPECT_TRUE(bench_.BridgeTransfers().empty());
  }
  EXPECT_SAME_BYTES(Slice(bench_.Dump("spi"), kTagAddress, 2), Bytes(2, 0xFF));
}

TEST_F(ScalerE2E, FailedPageEndsWith41515AndNoTag) {
  // The hub leaves the bus in the middle of the page loop, after the
  // preparation and the erase (well under 400 calls) are done.
  bench_.Emu("fault", {"0", "drop-after", "400"});
  const ProgramResult r = Update(ScalerCodeImageWithDistinctPages(0x10100, true), "1");
  EXPECT_EQ(r.exitStatus, 43) << r.out;
  EXPECT_EQ(LastErrorLine(r.err), "error 41515: Update I2C Fail");
  // The address is matched by its leading digits, so any page from 0x200000 to 0x20FFFF will do.
  // The test does not depend on which page the 400th call falls in.
  EXPECT_TRUE(Contains(r.out, "Scalar Update Call MP_I2C_WriteSerialFlash Failed, startAddr=0x20"))
      << r.out;
  EXPECT_TRUE(Contains(r.out, "Scalar Update firmware failed! \r\n")) << r.out;
  EXPECT_TRUE(Contains(r.out, "Update scalar failed, please check.\r\n")) << r.out;
  // The tag marks complete user code, so an update that stops among the pages must leave its place
  // blank.
  EXPECT_SAME_BYTES(Slice(bench_.Dump("spi"), kTagAddress, 2), Bytes(2, 0xFF));
}

TEST_F(ScalerE2E, MissingFileOrHubIsReportedBeforeAnyTransfer) {
  struct Case {
    const char* name;
    const char* file;
    bool unplug;
    uint32_t error;
    int status;  // its exit status
    const char* line;
  };
  // The unplugged hub has to be the last case, because nothing plugs it back in. Each case has one
  // cause: the hub is present when the file is not, and SCALER.BIN exists when the hub is gone.
  const Case cases[] = {
      {"missing file", "NOSUCH.BIN", false, 41701, 229, "Load scalar binary file fail."},
      {"no hub", "SCALER.BIN", true, 41511, 39, "Open hub for Scalar update failed! \r\n"},
  };
  folder_.folder().WriteBytes("SCALER.BIN", ScalerCodeImageWithDistinctPages(300, false));
  bench_.Record();
  for (const Case& c : cases) {
    if (c.unplug) bench_.Emu("unplug", {"0"});
    const ProgramResult r =
        RunOn(folder_, bench_, {"-s", c.file, "-a", "0x236", "-p", "0x237", "-m", "0"});
    EXPECT_EQ(r.exitStatus, c.status) << c.name;
    EXPECT_TRUE(Contains(r.out, c.line)) << c.name << ": " << r.out;
    EXPECT_TRUE(Contains(LastErrorLine(r.err), std::to_string(c.error))) << c.name;
  }
  EXPECT_TRUE(bench_.BridgeTransfers().empty());
}

TEST_F(ScalerE2E, RegisterThatIsNotANumberIsABadCommandLineThatTouchesNoHub) {
  bench_.Record();
  const ProgramResult r = Update(ScalerCodeImageWithDistinctPages(300, false), "0", "xyz");
  EXPECT_EQ(r.exitStatus, 64);
  EXPECT_EQ(r.out, Banner());
  // rfind with position 0 can match at the start only, so this asserts that standard error begins
  // with the usage text.
  EXPECT_EQ(r.err.rfind(UsageText(), 0), 0u);
  EXPECT_EQ(LastErrorLine(r.err),
            "bad command line: Input parameters are not  hexadecimal value or decimal value ");
  EXPECT_TRUE(bench_.BridgeTransfers().empty());
}

TEST(ScalerE2EWithoutScaler, NoScalerBehindTheBridgeEndsWith41515AndTraces) {
  ProgramFolder folder;
  // The fixture's bench always has a scaler, so this test builds its own with false. The folder
  // must again come first and outlive the bench.
  EmulatedBench bench(folder, false);
  folder.WriteText("Hub.ini", "[Ambrevo Config]\r\nProject Type=FLASH\r\nBus Type=USB\r\n");
  folder.WriteText("config.ini", "[Ambrevo Log]\r\nLogCategory=2\r\n");
  folder.folder().WriteBytes("SCALER.BIN", ScalerCodeImageWithDistinctPages(300, false));

  const ProgramResult r =
      RunOn(folder, bench, {"-s", "SCALER.BIN", "-a", "0x236", "-p", "0x237", "-m", "0"});
  EXPECT_EQ(r.exitStatus, 43);
  EXPECT_EQ(LastErrorLine(r.err), "error 41515: Update I2C Fail");
  // Error 41515 also ends a failed page write; this console text and the trace lines below tell
  // that the failure came earlier, in the I2C setup.
  EXPECT_TRUE(Contains(r.out, "Scalar update initilize I2C failed! \r\n")) << r.out;
  const std::string trace = TraceText(folder);
  EXPECT_TRUE(Contains(trace, "CMpFlow3::MP_I2C_Initial:> I2C MP_EnterSPIMode failed.\r\n"))
      << trace;
  EXPECT_TRUE(
      Contains(trace, "CMpFlow3::MP_UpdateScalar:> Scalar update initilize I2C failed! \r\n"))
      << trace;
  EXPECT_TRUE(Contains(trace, "CFlashInfo_USB::UpdateScalar:> EXIT <<<---")) << trace;
}

// std::stoul throws when the text holds no hex digit, so a register write recorded without data
// ends the test with an exception instead of passing as zero.
uint32_t Hex(const std::string& text) {
  return static_cast<uint32_t>(std::stoul(text, nullptr, 16));
}

// Turns the bench's record into steps, checking each setup packet's form.
std::vector<Step> Steps(const std::vector<EmulatedBench::Transfer>& transfers) {
  std::vector<Step> steps;
  // Holds the latest values written to registers 0x64 to 0x66, high byte first. They persist from
  // step to step, so a data transfer is given the address that was set up before it.
  uint32_t address[3] = {0, 0, 0};
  for (const EmulatedBench::Transfer& t : transfers) {
    const std::string& s = t.setup;
    // A setup packet is eight bytes in hex, 16 characters: request type, request, then value,
    // index and length, low byte first. The register is the low byte of the value, at characters 4
    // and 5.
    const uint32_t reg = Hex(s.substr(4, 2));
    if (s.substr(0, 4) == "40f6") {
      EXPECT_EQ(s, "40f6019483000000");
      steps.push_back(N);
    } else if (s.substr(0, 4) == "c0d6") {
      EXPECT_EQ(s.substr(6), "0000000100") << s;
      steps.push_back(R(reg));
    } else if (reg == 0x70) {
      EXPECT_EQ(s.substr(0, 12), "40c670000000") << s;
      // The length is little-endian: "0001" gives 0x00 | 0x01 << 8 = 256. The data is in hex too,
      // hence two characters for each byte in the next check.
      const uint32_t length = Hex(s.substr(12, 2)) | (Hex(s.substr(14, 2)) << 8);
      EXPECT_EQ(t.data.size(), 2 * length) << s;
      steps.push_back(D(length, (address[0] << 16) | (address[1] << 8) | address[2]));
    } else {
      // Cutting out the register's two characters leaves the part that every one-byte register
      // write has in common.
      EXPECT_EQ(s.substr(0, 4) + s.substr(6), "40c60000000100") << s;
      const uint32_t value = Hex(t.data);
      // Writing 0x20, 0x01 and 0x00 to 0x64, 0x65 and 0x66 makes the next data step's address
      // 0x200100.
      if (reg >= 0x64 && reg <= 0x66) address[reg - 0x64] = value;
      steps.push_back(W(reg, value));
    }
  }
  return steps;
}

TEST_F(ScalerE2E, BridgeRecordOfASmallBootCodeUpdateMatchesTheSequence) {
  bench_.Record();
  const Bytes image = ScalerCodeImageWithDistinctPages(300, false);
  const ProgramResult r = Update(image, "0");
  // An update that failed would leave a partial record, and comparing it would only bury the real
  // cause in differences.
  ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;
  const std::vector<Step> expected = testing_support::SmallBootCodeSequence();
  const std::vector<EmulatedBench::Transfer> transfers = bench_.BridgeTransfers();
  EXPECT_EQ(Steps(transfers), expected);
  // The reads answered as the bridge does, as recorded: ISP mode first without
  // the SPI path (0x80), then ready (0x90); the write-protect register 0x06;
  // the blank check passed (0xDE).
  std::vector<std::string> reads, recordedReads;
  // A read step keeps its register but not the answer, so the answers are compared separately, as
  // "register=data" strings in the order they came.
  for (const EmulatedBench::Transfer& t : transfers) {
    if (t.setup.substr(0, 4) == "c0d6") reads.push_back(t.setup.substr(4, 2) + "=" + t.data);
  }
  for (const testing_support::BridgeTransfer& t : testing_support::SmallBootCodeLog()) {
    if (t.setup.substr(0, 4) == "c0d6") {
      recordedReads.push_back(t.setup.substr(4, 2) + "=" + t.data);
    }
  }
  EXPECT_EQ(reads, recordedReads);
  EXPECT_SAME_BYTES(Slice(bench_.Dump("spi"), 0, 300), image);
}

}  // namespace
