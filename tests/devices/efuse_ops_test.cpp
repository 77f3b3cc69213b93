// The image check of the EFUSE devices: which buffers are valid and where an
// image's EFUSE bytes lie.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/ic_type_ini.h"
#include "devices/efuse_devices.h"

namespace {

using Bytes = std::vector<uint8_t>;

// An image of `length` bytes with a vendor tag at `tagAt` (none when negative).
Bytes TaggedImage(uint32_t length, int tagAt, uint8_t first = 0x55, uint8_t second = 0xAA) {
  Bytes image(length, 0x00);
  if (tagAt >= 0) {
    image[tagAt] = first;
    image[tagAt + 1] = second;
  }
  return image;
}

class EfuseImageCheck : public ::testing::Test {
 protected:
  void TearDown() override { g_pIcTypeIni = nullptr; }

  // Loads the image as the firmware image and checks it.
  int CheckFirmware(const Bytes& image) {
    device_.SetFirmwareImage(image);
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
  device_.m_nDataBlock = 5;
  device_.m_nFirmwareBlock = 6;
  EXPECT_EQ(device_.CheckImage(other.data(), 7), 1);
  EXPECT_EQ(device_.m_nDataBlock, 5);
  EXPECT_EQ(device_.m_nFirmwareBlock, 6);
}

TEST(EfusePcieImageCheck, OnlyEightBytesAreValid) {
  CEfuseInfo_PCIE device;
  const Bytes image(80, 0);
  for (uint32_t length : {0u, 7u, 8u, 9u, 40u, 80u}) {
    EXPECT_EQ(device.CheckImage(image.data(), length), length == 8 ? 1 : 0) << length;
  }
}

}  // namespace
