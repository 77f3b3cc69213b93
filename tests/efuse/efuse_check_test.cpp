// The rules that decide what may be burnt and where an image's EFUSE bytes
// lie: the bit check, the merge IC's checksum byte and the image check.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/ic_type_ini.h"
#include "devices/efuse_devices.h"
#include "tests/efuse/fake_hub_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Filled(uint8_t value) {
  return Bytes(efuse::kSize, value);
}

// Takes its bytes by value, so calls can be nested and the source buffer stays as it was. The
// index is not checked: `at` must be below the buffer's size.
Bytes With(Bytes bytes, size_t at, uint8_t value) {
  bytes[at] = value;
  return bytes;
}

// A result of 1 means that each bit set in the current content is also set in the next one; a
// single lost bit gives 0. The current content is the first argument, and swapping the two would
// turn "adds bits everywhere" into a refusal.
TEST(EfuseCheckData, OnlyAddedBitsPass) {
  struct Case {
    const char* name;
    Bytes current;
    Bytes next;
    int expected;
  };
  // The moved bit shows that the check goes by bits, not by size: 0x10 to 0x20 is a larger value,
  // yet bit 4 would have to go back to 0, so the answer is 0.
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

// The seed is 0x5A and the sum goes into byte 36: one byte of 0x01 gives 0x5B, and 0x05 at index
// 35 gives 0x5F. With the first 36 bytes all zero, byte 36 is left alone and not set to the seed.
TEST(EfuseMergeChecksum, SumFromSeedOverTheFirst36BytesOnlyWhenAnyIsSet) {
  struct Case {
    const char* name;
    Bytes image;  // 80 bytes
    uint8_t expected36;
  };
  Bytes zeros(efuse::kMergeSize, 0);
  Bytes oneByte = With(zeros, 0, 0x01);
  Bytes wraps = zeros;
  // 0x5A + 0x240 is 0x29A, of which the byte keeps 0x9A, the same as 0x5A + 0x40.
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
  // Each case is copied because the checksum is written into the image in place and the table is
  // const.
  for (Case c : cases) {
    efuse::ApplyMergeChecksum(c.image.data());
    EXPECT_EQ(c.image[36], c.expected36) << c.name;
  }
}

// An image of `length` bytes with a vendor tag at `tagAt` (none when negative).
Bytes TaggedImage(uint32_t length, int tagAt, uint8_t first = 0x55, uint8_t second = 0xAA) {
  // The tag takes two bytes, so `tagAt + 1` must lie below `length`.
  Bytes image(length, 0x00);
  if (tagAt >= 0) {
    image[tagAt] = first;
    image[tagAt + 1] = second;
  }
  return image;
}

class EfuseImageCheck : public ::testing::Test {
 protected:
  // The global points at this fixture's own profile, so it is cleared before that member is
  // destroyed; otherwise later tests would see a dangling pointer.
  void TearDown() override { g_pIcTypeIni = nullptr; }

  // Loads the image as the firmware image and checks it.
  int CheckFirmware(const Bytes& image) {
    // CheckImage is handed the member's own buffer, since a buffer that belongs to neither image
    // is accepted unchecked. The 1234 is a marker: a block of kNoBlock afterwards proves that the
    // call itself reset it.
    device_.m_firmwareImage = image;
    device_.m_nFirmwareBlock = 1234;
    return device_.CheckImage(device_.m_firmwareImage.data(),
                              static_cast<uint32_t>(device_.m_firmwareImage.size()));
  }
  int CheckData(const Bytes& image) {
    device_.m_dataImage = image;
    device_.m_nDataBlock = 1234;
    return device_.CheckImage(device_.m_dataImage.data(),
                              static_cast<uint32_t>(device_.m_dataImage.size()));
  }
  // A profile file was found and says "PreOffset".
  void UseProfile(int preOffset) {
    profile_.LoadFromBytes("[Vendor Info M1]\r\nPreOffset=" + std::to_string(preOffset) + "\r\n");
    profile_.iniFiles = {"efuse.ini"};
    g_pIcTypeIni = &profile_;
  }

  CIcTypeIni profile_{"/nonexistent/"};
  CEfuseInfo_USB device_;
};

TEST_F(EfuseImageCheck, ImagesWithoutProfile) {
  struct Case {
    const char* name;
    Bytes image;
    bool firmware;
    int valid;
    int32_t block;
  };
  // The same 80 zero bytes pass as a data image and fail as a firmware image, so the role matters
  // as well as the length. A refused image also ends with kNoBlock.
  const Case cases[] = {
      {"40-byte data image", Bytes(40, 0), false, 1, kNoBlock},
      {"80-byte data image", Bytes(80, 0), false, 1, kNoBlock},
      {"40-byte firmware image", Bytes(40, 0), true, 1, kNoBlock},
      // Shorter than one 256-byte block: no tag can be found.
      {"80-byte firmware image", Bytes(80, 0), true, 0, kNoBlock},
      {"data image of 41 bytes", Bytes(41, 0), false, 0, kNoBlock},
      {"512 bytes, 0x55 0xAA at 256", TaggedImage(512, 256), true, 1, 256},
      {"512 bytes, 0xAA 0x55 at 0", TaggedImage(512, 0, 0xAA, 0x55), false, 1, 0},
      {"512 bytes, flash-only pair", TaggedImage(512, 256, 0x3C, 0xC3), true, 0, kNoBlock},
      {"tag off the 256-byte grid", TaggedImage(512, 200), true, 0, kNoBlock},
      {"no tag", TaggedImage(1024, -1), false, 0, kNoBlock},
  };
  for (const Case& c : cases) {
    if (c.firmware) {
      EXPECT_EQ(CheckFirmware(c.image), c.valid) << c.name;
      EXPECT_EQ(device_.m_nFirmwareBlock, c.block) << c.name;
    } else {
      EXPECT_EQ(CheckData(c.image), c.valid) << c.name;
      EXPECT_EQ(device_.m_nDataBlock, c.block) << c.name;
    }
  }
}

// The block is 256 + 2 = 258 for both PreOffset values, so the offset is not added to it; without
// a profile the same image gives 256.
TEST_F(EfuseImageCheck, WithAProfileTheBlockStartsAfterTheTag) {
  for (int preOffset : {0, 3}) {
    UseProfile(preOffset);
    Bytes image = TaggedImage(512, 256);
    EXPECT_EQ(CheckFirmware(image), 1) << preOffset;
    EXPECT_EQ(device_.m_nFirmwareBlock, 258) << preOffset;
    EXPECT_EQ(CheckData(image), 1) << preOffset;
    EXPECT_EQ(device_.m_nDataBlock, 258) << preOffset;
  }
}

TEST_F(EfuseImageCheck, AnyOtherBufferIsValidAndChangesNoBlock) {
  const Bytes other(7, 0);
  // Two different values, so that a write to either block, or a mix-up of the two, would show.
  device_.m_nDataBlock = 5;
  device_.m_nFirmwareBlock = 6;
  EXPECT_EQ(device_.CheckImage(other.data(), 7), 1);
  EXPECT_EQ(device_.m_nDataBlock, 5);
  EXPECT_EQ(device_.m_nFirmwareBlock, 6);
}

TEST(EfusePcieImageCheck, OnlyEightBytesAreValid) {
  CEfuseInfo_PCIE device;
  const Bytes image(80, 0);
  // 40 and 80, which the USB class accepts for data images, are refused here. The buffer holds 80
  // bytes, so no length reaches past its end.
  for (uint32_t length : {0u, 7u, 8u, 9u, 40u, 80u}) {
    EXPECT_EQ(device.CheckImage(image.data(), length), length == 8 ? 1 : 0) << length;
  }
}

}  // namespace
