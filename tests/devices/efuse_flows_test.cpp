// EFUSE read and burn flows and the USB and PCIe leaves' operations, against
// the scripted hub in virtual time, and the bit check and merge checksum they
// rest on.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/ic_type_ini.h"
#include "devices/efuse_devices.h"
#include "res/strings.h"
#include "tests/support/fake_hub_fixture.h"
#include "tests/support/temp_folder.h"

namespace {

using Bytes = std::vector<uint8_t>;
using testing_support::TempFolder;

Bytes EfuseOf(const FakeHub& hub) {
  return Bytes(hub.efuse, hub.efuse + efuse::kSize);
}

// Takes the bytes by value, so the caller's vector stays as it is and calls can be nested to
// change several bytes. The index must lie inside the vector.
Bytes With(Bytes bytes, size_t at, uint8_t value) {
  bytes[at] = value;
  return bytes;
}

Bytes Filled(uint8_t value) {
  return Bytes(efuse::kSize, value);
}

// Copies as many bytes as the vector holds, without a check, so it must not be longer than
// efuse::kSize.
void SetEfuse(FakeHub& hub, const Bytes& bytes) {
  std::copy(bytes.begin(), bytes.end(), hub.efuse);
}

// The step of 7 wraps at 8 bits and repeats no value within 256 bytes, so data that is shifted or
// taken from the wrong half does not match.
Bytes Pattern(uint8_t seed, size_t length = efuse::kSize) {
  Bytes bytes(length);
  for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7);
  return bytes;
}

// An EFUSE bit can be set but not cleared, so each bit set in the current content must also be set
// in the next. Going from 0x10 to 0x20 fails although the value grows, because bit 4 would be
// lost.
TEST(EfuseCheckData, OnlyAddedBitsPass) {
  struct Case {
    const char* name;
    Bytes current;
    Bytes next;
    int expected;
  };
  const Case cases[] = {
      {"blank to anything", Filled(0x00), Filled(0xA5), 1},
      {"same content", Filled(0x3C), Filled(0x3C), 1},
      {"adds bits everywhere", Filled(0x01), Filled(0xFF), 1},
      {"fully burnt stays", Filled(0xFF), Filled(0xFF), 1},
      {"bit 0 of byte 0 cleared", With(Filled(0x00), 0, 0x01), Filled(0x00), 0},
      {"bit 7 of the last byte cleared", With(Filled(0x00), 39, 0x80), Filled(0x00), 0},
      {"bit moved within a byte", With(Filled(0x00), 17, 0x10), With(Filled(0x00), 17, 0x20), 0},
      {"everything burnt, one bit dropped", Filled(0xFF), With(Filled(0xFF), 20, 0xFE), 0},
  };
  CEfuseInfo_USB device;
  for (const Case& c : cases) {
    EXPECT_EQ(device.Efuse_CheckData(c.current.data(), c.next.data()), c.expected) << c.name;
  }
}

// The sum starts at 0x5A, runs over bytes 0 to 35 and goes into byte 36. For 36 bytes of 0x10 that
// is 0x5A + 0x240 = 0x29A, stored as 0x9A. When those bytes are all zero, byte 36 keeps its value
// and does not become 0x5A.
TEST(EfuseMergeChecksum, SumFromSeedOverTheFirst36BytesOnlyWhenAnyIsSet) {
  struct Case {
    const char* name;
    Bytes image;  // 80 bytes
    uint8_t expected36;
  };
  Bytes zeros(efuse::kMergeSize, 0);
  Bytes oneByte = With(zeros, 0, 0x01);
  Bytes wraps = zeros;
  for (int i = 0; i < 36; ++i) wraps[i] = 0x10;  // 36 * 0x10 = 0x240
  Bytes ignoresTail = With(With(zeros, 36, 0x77), 39, 0x99);
  Bytes lastCounted = With(zeros, 35, 0x05);
  const Case cases[] = {
      {"all zero keeps byte 36", zeros, 0x00},
      {"bytes after 35 do not count and byte 36 is kept", ignoresTail, 0x77},
      {"one set byte", oneByte, 0x5B},
      {"byte 35 is counted", lastCounted, 0x5F},
      {"sum wraps at 8 bits", wraps, static_cast<uint8_t>(0x5A + 0x40)},
  };
  // A copy, because ApplyMergeChecksum changes the image in place and the table is const.
  for (Case c : cases) {
    efuse::ApplyMergeChecksum(c.image.data());
    EXPECT_EQ(c.image[36], c.expected36) << c.name;
  }
}

class EfuseUsbTest : public fake_hub_testing::DeviceTest<CEfuseInfo_USB> {
 protected:
  // The burn as the console runs it, from a file in a temporary folder.
  int WriteBin(const Bytes& file) {
    folder_.WriteBytes("efuse.bin", file);
    return device_.Silence_WriteBin(folder_ / "efuse.bin");
  }
  TempFolder folder_;
};

TEST_F(EfuseUsbTest, BurnThatOnlyAddsBitsIsBurntAndTheHubIsReset) {
  SetEfuse(hub(), Bytes(efuse::kSize, 0x11));
  Bytes image = Pattern(0x11);
  // The hub already holds 0x11 in each byte, so the image must contain those bits or the burn
  // would be refused.
  for (uint8_t& byte : image) byte |= 0x11;

  EXPECT_EQ(WriteBin(image), 1);
  EXPECT_EQ(EfuseOf(hub()), image);
  EXPECT_EQ(hub().efuseWrites, 1u);
  EXPECT_EQ(hub().resets, 1u);
  EXPECT_EQ(window_.Progress(), (std::vector<uint32_t>{20, 30, 40, 80, 100}));
  EXPECT_EQ(window_.Successes(), std::vector<uint32_t>{msg::kDownloadEfuseSucceed});
  EXPECT_TRUE(window_.Errors().empty());
  EXPECT_EQ(g_dwErrorCode, 0u);
}

// Byte 12 has bit 2 burnt and 0xFB is the one-byte value with just that bit missing. Progress
// stops at 30, so the comparison comes before the step that posts 40 and before any write.
TEST_F(EfuseUsbTest, BurnThatWouldClearABitIsRefusedWithoutBurnOrReset) {
  const Bytes burnt = With(Bytes(efuse::kSize, 0x00), 12, 0x04);
  SetEfuse(hub(), burnt);
  Bytes image(efuse::kSize, 0xFB);  // everything but the burnt bit

  EXPECT_EQ(WriteBin(image), 0);
  EXPECT_EQ(g_dwErrorCode, msg::kEfuseDataInvalid);
  EXPECT_EQ(hub().efuseWrites, 0u);
  EXPECT_EQ(hub().resets, 0u);
  EXPECT_EQ(EfuseOf(hub()), burnt);
  EXPECT_EQ(window_.Progress(), (std::vector<uint32_t>{20, 30}));
  EXPECT_TRUE(window_.Successes().empty());
}

// Selectors 0 to 3 take bytes 0 to 39 of the file and those from 4 up take bytes 40 to 79. The
// cases 3 and 4 sit on both sides of that limit, and 0xFF shows there is no upper end.
TEST_F(EfuseUsbTest, MergeIcSelectorPicksTheHalf) {
  g_strIcName = efuse::kMergeIcName;
  const Bytes first = Pattern(0x01), second = Pattern(0x80);
  Bytes file = first;
  file.insert(file.end(), second.begin(), second.end());
  struct Case {
    uint8_t selector;
    const Bytes& burnt;
  };
  for (const Case& c : {Case{0, first}, Case{3, first}, Case{4, second}, Case{0xFF, second}}) {
    // Needed before each round because burns add up: byte 0 is 0x01 in the first half and 0x80 in
    // the second, so burning the second over the first would be refused.
    library_.Reset();
    hub().selector = c.selector;
    EXPECT_EQ(WriteBin(file), 1) << int(c.selector);
    EXPECT_EQ(EfuseOf(hub()), c.burnt) << int(c.selector);
  }
}

// A file needs 40 bytes for the first half and 80 for the second. Fewer than 40 is refused without
// opening the hub. With 40 to 79 bytes the merge IC's selector must be read first, since the file
// may still be long enough for the first half.
TEST_F(EfuseUsbTest, ImageShorterThanTheBurnIsRefusedBeforeAnythingIsBurnt) {
  struct Case {
    const char* name;
    const char* icName;
    uint8_t selector;
    size_t length;
    bool touchesHub;  // the length rule needs the selector first
  };
  const Case cases[] = {
      {"39 bytes", "VEK8640", 0, 39, false},
      {"1 byte", "VEK8640", 0, 1, false},
      {"merge, 39 bytes", efuse::kMergeIcName, 0, 39, false},
      {"merge, second half of a 79-byte file", efuse::kMergeIcName, 4, 79, true},
      {"merge, second half of a 40-byte file", efuse::kMergeIcName, 7, 40, true},
  };
  for (const Case& c : cases) {
    library_.Reset();
    g_dwErrorCode = 0;
    g_strIcName = c.icName;
    hub().selector = c.selector;
    EXPECT_EQ(WriteBin(Bytes(c.length, 0xFF)), 0) << c.name;
    EXPECT_EQ(g_dwErrorCode, msg::kLoadEfuseDataFail) << c.name;
    EXPECT_EQ(hub().efuseWrites, 0u) << c.name;
    EXPECT_EQ(hub().resets, 0u) << c.name;
    // Tells a refusal made from the file length alone apart from one that had to open the hub for
    // the selector.
    EXPECT_EQ(hub().opens != 0, c.touchesHub) << c.name;
  }
  // The first half of a short merge file is enough for a selector below 4.
  library_.Reset();
  g_strIcName = efuse::kMergeIcName;
  hub().selector = 3;
  EXPECT_EQ(WriteBin(Pattern(0x20, 41)), 1);
  EXPECT_EQ(EfuseOf(hub()), Pattern(0x20));
}

TEST_F(EfuseUsbTest, DownloadBurnsFromTheEfuseBlockOfALargerImage) {
  // Without a profile file the EFUSE bytes start at the tag itself.
  Bytes payload = Pattern(0x33);
  // The block is found by the pair 0xAA 0x55 at a multiple of 256, and the pair is itself part of
  // the burnt bytes here. The 0xEE filler would show up if the burn took its data from elsewhere.
  payload[0] = 0xAA;
  payload[1] = 0x55;
  Bytes image(512, 0xEE);
  std::copy(payload.begin(), payload.end(), image.begin() + 256);
  device_.SetFirmwareImage(image);
  // Must run before Download, as it records the block position the burn starts from. It is given
  // the device's own buffer because the check tells its images apart by their address.
  ASSERT_EQ(device_.CheckImage(device_.m_firmwareImage.data(), 512), 1);
  ASSERT_EQ(device_.m_nFirmwareBlock, 256);

  EXPECT_EQ(device_.Download(), 1);
  EXPECT_EQ(EfuseOf(hub()), payload);
}

// A stop request is not a failure: the transfer returns 0, but no read reaches the hub and the
// error code stays 0. The hub is opened first so that the 0 cannot come from a closed one.
TEST_F(EfuseUsbTest, StopRequestEndsTheTransferWithoutAnError) {
  window_.stop = true;
  device_.SetFirmwareImage(Pattern(0x40));
  OpenHub();
  EXPECT_EQ(device_.MP_ReadEfuse(hub().efuse), 0);
  EXPECT_EQ(hub().efuseReads, 0u);
  EXPECT_EQ(g_dwErrorCode, 0u);
}

// The 40 bytes are stored twice to give 80, and only byte 36 of the first copy is recalculated.
// With 0x10 in byte 3 it becomes 0x6A, while the same place in the second copy, byte 76, keeps
// 0x99.
TEST_F(EfuseUsbTest, ReadOfTheMergeIcDoublesTheImageAndSetsTheChecksumByte) {
  g_strIcName = efuse::kMergeIcName;
  struct Case {
    Bytes efuse;
    uint8_t byte36;
  };
  Bytes withTail = Bytes(efuse::kSize, 0);
  withTail[36] = 0x99;  // read as is, overwritten only when bytes 0..35 hold anything
  const Case cases[] = {
      {withTail, 0x99},
      {With(withTail, 3, 0x10), static_cast<uint8_t>(0x5A + 0x10)},
  };
  for (const Case& c : cases) {
    SetEfuse(hub(), c.efuse);
    ASSERT_EQ(device_.Read(), 1);
    ASSERT_EQ(device_.m_dataImage.size(), 80u);
    Bytes expected = c.efuse;
    expected.insert(expected.end(), c.efuse.begin(), c.efuse.end());
    expected[36] = c.byte36;
    EXPECT_EQ(device_.m_dataImage, expected);
  }
}

// The size follows g_nBusType and not the class: the same USB device object reads 40 bytes for USB
// and 8 for PCIe.
TEST_F(EfuseUsbTest, ReadFillsOnlyTheImageSizeOfTheBus) {
  SetEfuse(hub(), Pattern(0x01));
  for (int32_t bus : {BUS_USB, BUS_PCIE}) {
    g_nBusType = bus;
    OpenHub();
    ASSERT_EQ(device_.ReadEfuseImage(), 1);
    device_.CloseHub();
    const Bytes expected = Pattern(0x01);
    const size_t size = bus == BUS_PCIE ? 8 : 40;
    EXPECT_EQ(device_.m_dataImage, Bytes(expected.begin(), expected.begin() + size)) << bus;
  }
}

class EfusePcieTest : public fake_hub_testing::DeviceTest<CEfuseInfo_PCIE> {
 protected:
  TempFolder folder_;
};

// The result 0 does not mean an error here, as the code stays 0 too. A missing input file also
// returns 0 but sets the load error, so only the code tells the two apart.
TEST_F(EfusePcieTest, ConsoleFormsTransferNothingAndEndWithZero) {
  g_nBusType = BUS_PCIE;
  // Eight bytes is the one length the PCIe image check accepts, so the file itself gives no reason
  // for a refusal.
  folder_.WriteBytes("efuse.bin", Bytes(8, 0xFF));
  EXPECT_EQ(device_.Silence_WriteBin(folder_ / "efuse.bin"), 0);
  EXPECT_EQ(device_.Silence_ReadBin(folder_ / "out.bin"), 0);
  EXPECT_EQ(device_.Silence_ReadTxt(folder_ / "out.txt"), 0);
  EXPECT_FALSE(folder_.Exists("out.bin"));
  EXPECT_FALSE(folder_.Exists("out.txt"));
  EXPECT_EQ(hub().efuseReads + hub().efuseWrites, 0u);
  EXPECT_EQ(g_dwErrorCode, 0u);
  EXPECT_EQ(hub().opens, 3u);  // each form still opens and closes the hub

  EXPECT_EQ(device_.Silence_WriteBin(folder_ / "missing.bin"), 0);
  EXPECT_EQ(g_dwErrorCode, msg::kLoadEfuseDataFail);
}

}  // namespace
