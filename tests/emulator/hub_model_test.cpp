// The hub model as the library meets it: identity from bench.ini, every medium with its bounds
// and semantics, the rule that vendor commands must be on, and state kept in the bench files.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/qshublib/bench_fixture.h"
#include "tests/support/tag_pair_cases.h"

namespace qshub::test {
namespace {

using emu::MediumKind;

class HubModelTest : public BenchTest {};

// Identity entries are set before the hub is opened, and the calls that read them work with vendor
// commands off. Location takes decimal and hexadecimal numbers in one entry.
TEST_F(HubModelTest, ConfiguredIdentityReachesTheCaller) {
  Set(0, "Speed", "2");
  Set(0, "VID", "0x1234");
  Set(0, "Location", "7, 0x0304");
  Set(0, "Serial", "123456789ABC");
  QsHubHandle h = Open(0, false);
  uint32_t speed = 0, a = 0, b = 0;
  uint16_t vid = 0, pid = 0;
  EXPECT_EQ(QsHub_Speed(h, &speed), 0);
  EXPECT_EQ(QsHub_VIDPID(h, &vid, &pid), 0);
  EXPECT_EQ(QsHub_GetLocation(h, &a, &b), 0);
  EXPECT_EQ(speed, 2u);
  EXPECT_EQ(vid, 0x1234);
  EXPECT_EQ(pid, 0x0620);  // the USB 2 role's default
  EXPECT_EQ(a, 7u);
  EXPECT_EQ(b, 0x0304u);
  uint8_t status[32];
  ASSERT_EQ(QsHub_Status(h, status, 32), 0);
  // The twelve serial digits are packed two to a byte, first digit in the high half, and fill
  // status bytes 22 to 27.
  const uint8_t serial[6] = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC};
  EXPECT_EQ(0, std::memcmp(status + 22, serial, 6));
}

// The index passed to an open counts only hubs that are plugged in, so it shifts when one goes.
// With hub 1 gone, index 1 reaches hub 2, whose second location number is 3.
TEST_F(HubModelTest, HubsEnumerateInSectionOrderAndUnpluggedOnesAreSkipped) {
  MakeBench({3});
  EXPECT_EQ(CountHubs(), 3u);
  std::string error;
  ASSERT_TRUE(bench().Plug(1, false, &error)) << error;
  EXPECT_EQ(CountHubs(), 2u);
  QsHubHandle h = Open(1, false);
  uint32_t a, b;
  ASSERT_EQ(QsHub_GetLocation(h, &a, &b), 0);
  EXPECT_EQ(b, 3u);  // hub 2 moved up to index 1
}

// Everything but identification, speed and status is refused until vendor commands are on.
TEST_F(HubModelTest, VendorCommandsOffRefusesAllButIdentification) {
  QsHubHandle h = Open(0, false);
  uint8_t buf[64] = {};
  uint32_t value = 0;
  // A USB setup packet: 0xC0 marks a vendor request from device to host, and the last two bytes,
  // low byte first, ask for one byte of data.
  const uint8_t reg_read[8] = {0xC0, 0xD6, 0x6F, 0, 0, 0, 1, 0};
  struct Call {
    const char* name;
    int rc;
  } refused[] = {
      {"ReadFlash2", QsHub_ReadFlash2(h, 0, buf, 16)},
      {"WriteFlash2", QsHub_WriteFlash2(h, 0, buf, 16)},
      {"EraseFlash2", QsHub_EraseFlash2(h, 0, 100)},
      {"ReadEEPROM", QsHub_ReadEEPROM(h, 0, buf, 8)},
      {"WriteEEPROM", QsHub_WriteEEPROM(h, 0, buf, 8)},
      {"ReadEfuse", QsHub_ReadEfuse(h, 0, buf, 40)},
      {"WriteEfuse", QsHub_WriteEfuse(h, 0, buf, 40)},
      {"ReadMem", QsHub_ReadMem(h, 0xE052, buf, 1)},
      {"WriteMem", QsHub_WriteMem(h, 0xDF38, buf, 1)},
      {"GetVendorSetting", QsHub_GetVendorSetting(h, buf, 4)},
      {"ChangeMCUClk", QsHub_ChangeMCUClk(h, 0)},
      {"SWReset", QsHub_SWReset(h)},
      {"FWReset", QsHub_FWReset(h, 0)},
      {"ResetCode", QsHub_ResetCode(h, 1, 1)},
      {"CtlPipeIn", QsHub_CtlPipeIn(h, reg_read, buf)},
  };
  for (const Call& c : refused) EXPECT_EQ(c.rc, QSHUB_E_REFUSED) << c.name;
  EXPECT_EQ(QsHub_Status(h, buf, 32), 0);
  EXPECT_EQ(QsHub_GetAddrCheckSum(h, &value), 0);
  // buf still holds the status read above. Bit 0 of byte 15 says whether vendor commands are on.
  EXPECT_EQ(buf[15] & 0x01, 0);  // status shows them off
  ASSERT_EQ(QsHub_VdCmdEnable(h, 1), 0);
  EXPECT_EQ(QsHub_ReadMem(h, 0xE052, buf, 1), 0);
  EXPECT_EQ(buf[0], 0x01);  // IdByte of hub 0
  ASSERT_EQ(QsHub_VdCmdEnable(h, 0), 0);
  EXPECT_EQ(QsHub_ReadMem(h, 0xE052, buf, 1), QSHUB_E_REFUSED);
  // The switch takes 0 or 1. Another value is a bad argument, reported as invalid and not as
  // refused by the hub.
  EXPECT_EQ(QsHub_VdCmdEnable(h, 2), QSHUB_E_INVALID);
}

struct BoundsCase {
  // May contain spaces and signs, since they are replaced before it becomes a test name.
  const char* name;
  // buf has room for 512 bytes, more than the longest request in the table.
  int (*call)(QsHubHandle h, uint8_t* buf);
  // Ranges a medium does not hold give REFUSED, while a zero length or a status length over 32
  // gives INVALID. For the flash, 2 bytes at 0x7FFFF end one past its size of 0x80000. At
  // 0xFFFFFFFF the end would wrap to 1 in 32 bits and look as if it were inside, so offset and
  // length must not simply be added.
  int expected;
};

// Each medium accepts exactly what lies inside it.
const BoundsCase kBounds[] = {
    {"flash last byte",
     [](QsHubHandle h, uint8_t* b) { return QsHub_ReadFlash2(h, 0x7FFFF, b, 1); }, 0},
    {"flash past end", [](QsHubHandle h, uint8_t* b) { return QsHub_ReadFlash2(h, 0x7FFFF, b, 2); },
     QSHUB_E_REFUSED},
    {"flash offset outside",
     [](QsHubHandle h, uint8_t* b) { return QsHub_ReadFlash2(h, 0x80000, b, 1); }, QSHUB_E_REFUSED},
    {"flash offset wraps",
     [](QsHubHandle h, uint8_t* b) { return QsHub_ReadFlash2(h, 0xFFFFFFFF, b, 2); },
     QSHUB_E_REFUSED},
    {"flash length 0", [](QsHubHandle h, uint8_t* b) { return QsHub_ReadFlash2(h, 0, b, 0); },
     QSHUB_E_INVALID},
    {"eeprom 8 at 120", [](QsHubHandle h, uint8_t* b) { return QsHub_ReadEEPROM(h, 120, b, 8); },
     0},
    {"eeprom 9 bytes", [](QsHubHandle h, uint8_t* b) { return QsHub_ReadEEPROM(h, 0, b, 9); },
     QSHUB_E_REFUSED},
    {"eeprom past end", [](QsHubHandle h, uint8_t* b) { return QsHub_WriteEEPROM(h, 124, b, 8); },
     QSHUB_E_REFUSED},
    {"eeprom offset 2^16",
     [](QsHubHandle h, uint8_t* b) { return QsHub_ReadEEPROM(h, 0x10000, b, 1); }, QSHUB_E_REFUSED},
    {"efuse whole", [](QsHubHandle h, uint8_t* b) { return QsHub_ReadEfuse(h, 0, b, 40); }, 0},
    {"efuse 41", [](QsHubHandle h, uint8_t* b) { return QsHub_ReadEfuse(h, 0, b, 41); },
     QSHUB_E_REFUSED},
    {"efuse write past end",
     [](QsHubHandle h, uint8_t* b) { return QsHub_WriteEfuse(h, 39, b, 2); }, QSHUB_E_REFUSED},
    {"mem last byte", [](QsHubHandle h, uint8_t* b) { return QsHub_ReadMem(h, 0xFFFF, b, 1); }, 0},
    {"mem wraps", [](QsHubHandle h, uint8_t* b) { return QsHub_ReadMem(h, 0xFFFF, b, 2); },
     QSHUB_E_REFUSED},
    {"mem 65 bytes", [](QsHubHandle h, uint8_t* b) { return QsHub_ReadMem(h, 0, b, 65); },
     QSHUB_E_REFUSED},
    {"status 33", [](QsHubHandle h, uint8_t* b) { return QsHub_Status(h, b, 33); },
     QSHUB_E_INVALID},
    {"status 1", [](QsHubHandle h, uint8_t* b) { return QsHub_Status(h, b, 1); }, 0},
    {"vendor setting 257",
     [](QsHubHandle h, uint8_t* b) { return QsHub_GetVendorSetting(h, b, 257); }, QSHUB_E_REFUSED},
    {"erase mode 1", [](QsHubHandle h, uint8_t*) { return QsHub_EraseFlash2(h, 1, 100); },
     QSHUB_E_REFUSED},
};

class BoundsTest : public BenchTest, public ::testing::WithParamInterface<BoundsCase> {};

TEST_P(BoundsTest, RequestInsideTheMediumOnly) {
  Set(0, "RomCode", "1");  // flash writes and erase need ROM code
  std::string error;
  // RomCode decides what the hub starts with, so it takes effect at the next power-on. Pulling the
  // hub and plugging it back in gives that, and && skips the second step if the first fails.
  ASSERT_TRUE(bench().Plug(0, false, &error) && bench().Plug(0, true, &error)) << error;
  QsHubHandle h = Open();
  std::vector<uint8_t> buf(512, 0);
  EXPECT_EQ(GetParam().call(h, buf.data()), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Media, BoundsTest, ::testing::ValuesIn(kBounds), [](const auto& info) {
  std::string n = info.param.name;
  // GoogleTest accepts only letters, digits and underscores here, and names must stay unique after
  // the change: "eeprom offset 2^16" becomes eeprom_offset_2_16. The cast is needed because
  // isalnum is undefined for negative char values.
  for (char& c : n)
    if (!isalnum(static_cast<unsigned char>(c))) c = '_';
  return n;
});

class FlashTest : public BenchTest {
 protected:
  void SetUp() override { MakeBench({1, false, true}); }  // blank flash: ROM code
};

TEST_F(FlashTest, NorWriteOnlyClearsBitsUntilErased) {
  QsHubHandle h = Open();
  ASSERT_FALSE(FirmwareRuns(h));
  const uint8_t first[4] = {0xF0, 0x0F, 0xAA, 0xFF};
  const uint8_t second[4] = {0x3C, 0xFF, 0x55, 0x00};
  ASSERT_EQ(QsHub_WriteFlash2(h, 0x100, first, 4), 0);
  ASSERT_EQ(QsHub_WriteFlash2(h, 0x100, second, 4), 0);
  uint8_t back[4];
  ASSERT_EQ(QsHub_ReadFlash2(h, 0x100, back, 4), 0);
  // Old AND new for each byte: 0xF0 with 0x3C gives 0x30, 0x0F with 0xFF stays 0x0F, and 0xAA with
  // 0x55 gives 0x00.
  const uint8_t anded[4] = {0x30, 0x0F, 0x00, 0x00};
  EXPECT_EQ(0, std::memcmp(back, anded, 4));

  // The last argument is the time in milliseconds the caller is ready to wait. It has to exceed
  // the bench's EraseMs, or the call times out.
  ASSERT_EQ(QsHub_EraseFlash2(h, 0, 5000), 0);
  std::vector<uint8_t> flash = Dump(0, MediumKind::kFlash);
  EXPECT_EQ(flash.size(), 0x80000u);
  EXPECT_TRUE(std::all_of(flash.begin(), flash.end(), [](uint8_t b) { return b == 0xFF; }));
}

TEST_F(FlashTest, FlashCanOnlyBeChangedInRomCode) {
  // Loading changes the medium but does not start the new code. The hub must be replugged before
  // it boots this image.
  Load(0, MediumKind::kFlash, FirmwareImage(0x0203));
  std::string error;
  ASSERT_TRUE(bench().Plug(0, false, &error) && bench().Plug(0, true, &error)) << error;
  QsHubHandle h = Open();
  ASSERT_TRUE(FirmwareRuns(h));
  const uint8_t zero[2] = {0, 0};
  EXPECT_EQ(QsHub_WriteFlash2(h, 0, zero, 2), QSHUB_E_REFUSED);
  EXPECT_EQ(QsHub_EraseFlash2(h, 0, 5000), QSHUB_E_REFUSED);
  uint8_t version[2];
  EXPECT_EQ(QsHub_ReadFlash2(h, 9, version, 2), 0);  // reading is fine while firmware runs
  // The version is stored high byte first, so 0x0203 has 0x02 at address 9.
  EXPECT_EQ(version[0], 0x02);
}

TEST_F(FlashTest, EraseShorterThanItTakesTimesOutAndTheFlashStaysBusy) {
  // A minute is far longer than the test runs, so the erase is still going on in all the checks
  // that follow.
  Set(-1, "EraseMs", "60000");
  QsHubHandle h = Open();
  EXPECT_EQ(QsHub_EraseFlash2(h, 0, 20), QSHUB_E_TIMEOUT);
  uint8_t b;
  // A timeout ends the caller's wait but not the erase. Until that finishes, reads and further
  // erases are refused, while Status still answers and shows it in bit 2 of byte 15.
  EXPECT_EQ(QsHub_ReadFlash2(h, 0, &b, 1), QSHUB_E_REFUSED);
  uint8_t status[32];
  ASSERT_EQ(QsHub_Status(h, status, 32), 0);
  EXPECT_TRUE(status[15] & 0x04);
  EXPECT_EQ(QsHub_EraseFlash2(h, 0, 20), QSHUB_E_REFUSED);  // a second erase while busy
}

// Writing efuse ORs the new bytes into the old: 0x81 followed by 0x02 gives 0x83, and byte 39
// keeps 0x10 although the second write holds 0 there. Success from a write therefore does not mean
// the fuses equal the data, and a caller must read back to know.
TEST_F(HubModelTest, EfuseBitsOnceBurntStayBurnt) {
  QsHubHandle h = Open();
  uint8_t image[40] = {};
  image[0] = 0x81;
  image[39] = 0x10;
  ASSERT_EQ(QsHub_WriteEfuse(h, 0, image, 40), 0);
  uint8_t clear[40] = {};
  clear[0] = 0x02;
  ASSERT_EQ(QsHub_WriteEfuse(h, 0, clear, 40), 0);  // the hub accepts, the fuses ignore 1→0
  uint8_t back[40];
  ASSERT_EQ(QsHub_ReadEfuse(h, 0, back, 40), 0);
  EXPECT_EQ(back[0], 0x83);
  EXPECT_EQ(back[39], 0x10);
  // Checks the stored medium as well as what the library reads.
  EXPECT_EQ(Dump(0, MediumKind::kEfuse)[0], 0x83);
}

TEST_F(HubModelTest, EepromWritesWholeBytesInChunksOfEight) {
  QsHubHandle h = Open();
  std::vector<uint8_t> eeprom = Dump(0, MediumKind::kEeprom);
  ASSERT_EQ(eeprom.size(), 128u);
  EXPECT_TRUE(std::all_of(eeprom.begin(), eeprom.end(), [](uint8_t b) { return b == 0xFF; }));
  const uint8_t a[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  const uint8_t b[5] = {0xF0, 0xF1, 0xF2, 0xF3, 0xF4};
  ASSERT_EQ(QsHub_WriteEEPROM(h, 0, a, 8), 0);
  // Covers bytes 4 to 8, so the last value, 0xF4, falls outside the eight bytes read back below.
  ASSERT_EQ(QsHub_WriteEEPROM(h, 4, b, 5), 0);  // EEPROM rewrites, unlike NOR
  uint8_t back[8];
  ASSERT_EQ(QsHub_ReadEEPROM(h, 0, back, 8), 0);
  const uint8_t want[8] = {1, 2, 3, 4, 0xF0, 0xF1, 0xF2, 0xF3};
  EXPECT_EQ(0, std::memcmp(back, want, 8));
}

TEST_F(HubModelTest, HubMemoryHoldsSelectorAndIdByteAndKeepsWrites) {
  Set(0, "Selector", "4");
  Set(0, "IdByte", "0x5A");
  std::string error;
  // The hub's memory gets Selector and IdByte at power-on, so a replug is needed after setting
  // them.
  ASSERT_TRUE(bench().Plug(0, false, &error) && bench().Plug(0, true, &error)) << error;
  QsHubHandle h = Open();
  // Starts at a value neither read should return, so a read that succeeds without storing anything
  // is noticed.
  uint8_t b = 0xFF;
  ASSERT_EQ(QsHub_ReadMem(h, 0xDFFF, &b, 1), 0);
  EXPECT_EQ(b, 4);
  ASSERT_EQ(QsHub_ReadMem(h, 0xE052, &b, 1), 0);
  EXPECT_EQ(b, 0x5A);
  const uint8_t v = 0x77;
  ASSERT_EQ(QsHub_WriteMem(h, 0x1234, &v, 1), 0);
  ASSERT_EQ(QsHub_ReadMem(h, 0x1234, &b, 1), 0);
  EXPECT_EQ(b, 0x77);
}

// Without a VendorSetting entry the answer is taken from the firmware in flash. With one, the
// configured bytes replace it on the open handle, without a replug, and their number becomes the
// limit: three bytes can be read, four are refused.
TEST_F(HubModelTest, VendorSettingComesFromConfigOrFromTheFirmwaresVendorBlock) {
  QsHubHandle h = Open();
  uint8_t buf[4];
  // The default firmware's vendor block starts with its tag at 0xFF00.
  ASSERT_EQ(QsHub_GetVendorSetting(h, buf, 4), 0);
  const uint8_t block[4] = {0x55, 0xAA, 0xFF, 0xFF};
  EXPECT_EQ(0, std::memcmp(buf, block, 4));
  Set(0, "VendorSetting", "01 02 03");
  uint8_t three[3];
  ASSERT_EQ(QsHub_GetVendorSetting(h, three, 3), 0);
  const uint8_t want[3] = {1, 2, 3};
  EXPECT_EQ(0, std::memcmp(three, want, 3));
  EXPECT_EQ(QsHub_GetVendorSetting(h, buf, 4), QSHUB_E_REFUSED);
}

// The hub model's own pair rule, against the written-out answers: powered on, the hub runs
// its firmware only when the last 256-byte step of its code area holds a firmware tag.
TEST_F(HubModelTest, BootsFromExactlyTheFirmwareTagPairs) {
  for (const testing_support::TagPairCase& c : testing_support::kTagPairCases) {
    // The casts to int make the two bytes print as hex numbers. Otherwise they would come out as
    // characters.
    SCOPED_TRACE(::testing::Message() << std::hex << int{c.first} << " " << int{c.second});
    // The size equals the default code area, which puts its last 256-byte step at 0xFF00. The
    // zeros around the pair make the two tag bytes the only thing that changes between cases.
    std::vector<uint8_t> flash(0x10000, 0x00);
    flash[0xFF00] = c.first;
    flash[0xFF01] = c.second;
    Load(0, MediumKind::kFlash, flash);
    std::string error;
    // Each case needs its own power-on, as that is when the hub looks for the tag and picks
    // firmware or ROM code.
    ASSERT_TRUE(bench().Plug(0, false, &error) && bench().Plug(0, true, &error)) << error;
    EXPECT_EQ(Snapshot(0).state.firmware != 0, c.firmwareTag);
  }
}

TEST_F(HubModelTest, StateSurvivesANewBenchObjectAndANewHandle) {
  QsHubHandle h = Open();
  const uint8_t e[3] = {9, 8, 7};
  ASSERT_EQ(QsHub_WriteEEPROM(h, 16, e, 3), 0);
  // The 39 bytes not named are zero and burn nothing.
  const uint8_t fuse[40] = {0x01};
  ASSERT_EQ(QsHub_WriteEfuse(h, 0, fuse, 40), 0);
  const uint8_t m = 0x42;
  ASSERT_EQ(QsHub_WriteMem(h, 0x2000, &m, 1), 0);
  ASSERT_EQ(QsHub_Close(h), 0);

  // A second bench object reads only the files, as the next program run would.
  emu::Bench other(dir());
  std::vector<uint8_t> eeprom;
  std::string error;
  ASSERT_TRUE(other.DumpMedium(0, MediumKind::kEeprom, &eeprom, &error)) << error;
  EXPECT_EQ(eeprom[16], 9);
  EXPECT_EQ(eeprom[18], 7);
  // Hub memory also outlives the closed handle, so it belongs to the hub's stored state and not to
  // the session.
  QsHubHandle again = Open();
  uint8_t b = 0;
  ASSERT_EQ(QsHub_ReadMem(again, 0x2000, &b, 1), 0);
  EXPECT_EQ(b, 0x42);
  uint8_t back[40];
  ASSERT_EQ(QsHub_ReadEfuse(again, 0, back, 40), 0);
  EXPECT_EQ(back[0], 0x01);
}

// The files are damaged behind the bench's back, and the next open has to cope. Unreadable state
// does not stop the hub from opening, and media that are too short are filled up to full size,
// each with its own blank value: 0xFF for flash, 0x00 for fuses that are not burnt.
TEST_F(HubModelTest, DamagedStateAndShortMediaFilesAreRepairedNotTrusted) {
  {
    FILE* f = fopen((dir() + "hub0.state").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fputs("garbage", f);
    fclose(f);
  }
  // Only the first 100 bytes survive, so the tag at 0xFF00 is lost and the hub comes up in ROM
  // code.
  ASSERT_EQ(truncate((dir() + "hub0.flash").c_str(), 100), 0);
  ASSERT_EQ(truncate((dir() + "hub0.efuse").c_str(), 0), 0);
  QsHubHandle h = Open();
  EXPECT_FALSE(FirmwareRuns(h)) << "the cut flash holds no firmware any more";
  uint8_t b[40];
  // The last 16 bytes of the flash, which can be read only once the file is back to its full size.
  ASSERT_EQ(QsHub_ReadFlash2(h, 0x7FFF0, b, 16), 0);
  EXPECT_EQ(b[0], 0xFF) << "grown with the erased value";
  ASSERT_EQ(QsHub_ReadEfuse(h, 0, b, 40), 0);
  EXPECT_EQ(b[39], 0x00);
  EXPECT_EQ(Dump(0, MediumKind::kFlash).size(), 0x80000u);
}

}  // namespace
}  // namespace qshub::test
