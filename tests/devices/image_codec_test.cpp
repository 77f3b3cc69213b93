// The vendor-information codec: field decoding, the vendor tag and the
// checksums, then the codec operations and image checks of the device classes,
// each on the edge cases that matter.
#include "devices/image_codec.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "devices/device_classes.h"
#include "tests/support/profile_scope.h"
#include "tests/support/string_area_image.h"

using testing_support::Concat;
using testing_support::Entry;
using testing_support::Image;
using testing_support::ImageWithStrings;
using testing_support::kNoVendorInfo;
using testing_support::ProfileScope;

// --- DecodeImageField ------------------------------------------------------

struct DecodeCase {
  const char* name;
  // The four values are address mode, address, mask and data mode. In these cases address mode 100
  // reads at a plain offset, 115 counts from the config base when there is one, and 255 in either
  // mode marks the field as absent.
  VendorField field;
  std::vector<uint8_t> bytes;  // placed from offset 0 of a 16-byte image
  // What the result holds before the call. One- and two-byte fields replace just their own low
  // bits, so the preset shows through above them.
  uint32_t preset;
  bool found;
  uint32_t expected;
};

class DecodeImageFieldTest : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeImageFieldTest, Decodes) {
  const DecodeCase& c = GetParam();
  ProfileScope scope(kNoVendorInfo);
  std::vector<uint8_t> image = Image(16);
  std::copy(c.bytes.begin(), c.bytes.end(), image.begin());
  uint32_t result = c.preset;
  EXPECT_EQ(DecodeImageField(&scope.profile(), image.data(), static_cast<uint32_t>(image.size()),
                             c.field, &result),
            c.found);
  // Compared for the failing cases too: there the preset has to come back unchanged.
  EXPECT_EQ(result, c.expected);
}

// The masked case works out as 0xB5 & 0x30 = 0x30, shifted right by 4 to 3; only the low byte of
// 0xFFFF is replaced, which gives 0xFF03. A 16-bit field keeps the upper half of its preset, while
// the 24-bit one clears the top byte as well. The bounds cases count the whole width of the field:
// four bytes from offset 13 would end at 17, past the 16-byte image, and four from offset 12 end
// exactly at 16 and are read.
INSTANTIATE_TEST_SUITE_P(
    Modes, DecodeImageFieldTest,
    ::testing::Values(
        DecodeCase{
            "MaskedByteShiftsByLowestMaskBit", {100, 0, 0x30, 10}, {0xB5}, 0xFFFF, true, 0xFF03},
        DecodeCase{"ZeroMaskGivesZero", {100, 0, 0x00, 11}, {0xB5}, 0xFFFF, true, 0xFF00},
        DecodeCase{"BigEndian16KeepsUpperHalf",
                   {100, 1, 0xFF, 21},
                   {0, 0x01, 0x23},
                   0xAAAAAAAA,
                   true,
                   0xAAAA0123},
        DecodeCase{"LittleEndian16", {100, 1, 0xFF, 22}, {0, 0x01, 0x23}, 0, true, 0x2301},
        DecodeCase{
            "BigEndian24ReplacesAll", {100, 0, 0xFF, 31}, {1, 2, 3}, 0xFFFFFFFF, true, 0x010203},
        DecodeCase{"BigEndian32", {100, 0, 0xFF, 41}, {1, 2, 3, 4}, 0, true, 0x01020304},
        DecodeCase{"LittleEndian32", {100, 0, 0xFF, 42}, {1, 2, 3, 4}, 0, true, 0x04030201},
        DecodeCase{"AbsentAddressMode", {255, 0, 0xFF, 21}, {1, 2}, 7, false, 7},
        DecodeCase{"AbsentDataMode", {100, 0, 0xFF, 255}, {1, 2}, 7, false, 7},
        DecodeCase{"UnknownDataMode", {100, 0, 0xFF, 23}, {1, 2}, 7, false, 7},
        DecodeCase{"AddressPastImage", {100, 16, 0xFF, 10}, {}, 7, false, 7},
        DecodeCase{"WideFieldEndingPastImage", {100, 13, 0xFF, 41}, {}, 7, false, 7},
        DecodeCase{"WideFieldEndingAtImageEnd", {100, 12, 0xFF, 41}, {}, 7, true, 0},
        DecodeCase{"RelativeWithoutConfigByteReadsPlainAddress",
                   {115, 2, 0xFF, 10},
                   {0, 0, 0x5A},
                   0,
                   true,
                   0x5A}),
    [](const ::testing::TestParamInfo<DecodeCase>& info) { return info.param.name; });

// The calls in turn pass no image, a length of zero and no place for the result. The profile is
// null in all three, so this does not show what a null profile does with otherwise good arguments.
TEST(DecodeImageField, NullArgumentsFail) {
  const std::vector<uint8_t> image = Image(16);
  uint32_t result = 5;
  const VendorField field{100, 0, 0xFF, 10};
  EXPECT_FALSE(DecodeImageField(nullptr, nullptr, 16, field, &result));
  EXPECT_FALSE(DecodeImageField(nullptr, image.data(), 0, field, &result));
  EXPECT_FALSE(DecodeImageField(nullptr, image.data(), 16, field, nullptr));
  EXPECT_EQ(result, 5u);
}

TEST(DecodeImageField, RelativeAddressCountsFromConfigBase) {
  ProfileScope scope("[Vendor Info M1]\nConfig Addr=8\nConfig DataMode=1\nPreOffset=0\n");
  std::vector<uint8_t> image = Image(128);
  // The config byte holds the base: 0x74 is 116, and the field's address 4 on top of it gives
  // offset 120, where 0x42 is put.
  image[8] = 0x74;
  image[120] = 0x42;
  uint32_t result = 0;
  ASSERT_TRUE(DecodeImageField(&scope.profile(), image.data(), 128, VendorField{115, 4, 0xFF, 10},
                               &result));
  EXPECT_EQ(result, 0x42u);
  // The same base pushes a field past a shorter image: absent, not a wrap.
  EXPECT_FALSE(DecodeImageField(&scope.profile(), image.data(), 120, VendorField{115, 4, 0xFF, 10},
                                &result));
}

// --- Profile accessors -----------------------------------------------------

TEST(GetConfigBase, AddsPreOffsetModulo256) {
  // The byte at the config address plus PreOffset is 0x20 + 0xF0 = 0x110, and the base is one byte
  // wide, so 0x10 is left.
  ProfileScope scope("[Vendor Info M1]\nConfig DataMode=1\nConfig Addr=8\nPreOffset=0xF0\n");
  std::vector<uint8_t> image = Image(16);
  image[8] = 0x20;
  uint8_t base = 0;
  ASSERT_TRUE(GetConfigBase(scope.profile(), image.data(), 16, &base));
  EXPECT_EQ(base, 0x10);
}

TEST(GetConfigBase, ConfigAddressIsCutTo8Bits) {
  // 300 - 256 = 44, so the config byte is read at offset 44 of the 64-byte image.
  ProfileScope scope("[Vendor Info M1]\nConfig DataMode=1\nConfig Addr=300\n");
  std::vector<uint8_t> image = Image(64);
  image[44] = 0x33;
  uint8_t base = 0;
  ASSERT_TRUE(GetConfigBase(scope.profile(), image.data(), 64, &base));
  EXPECT_EQ(base, 0x33);
  // With 44 bytes the last offset is 43: the length check has to use the address after the cut and
  // still refuse it.
  EXPECT_FALSE(GetConfigBase(scope.profile(), image.data(), 44, &base));
}

TEST(GetConfigBase, NoConfigDataModeMeansNoBase) {
  // The address alone is not enough; without a data mode the call fails and leaves the caller's
  // base as it was.
  ProfileScope scope("[Vendor Info M1]\nConfig Addr=8\n");
  const std::vector<uint8_t> image = Image(16);
  uint8_t base = 0x77;
  EXPECT_FALSE(GetConfigBase(scope.profile(), image.data(), 16, &base));
  EXPECT_EQ(base, 0x77);
}

TEST(GetFwVersionFromImage, DefaultsReadBigEndianWordAt9) {
  ProfileScope scope(kNoVendorInfo);
  std::vector<uint8_t> image = Image(32);
  image[9] = 0x01;
  image[10] = 0x23;
  uint32_t version = 0xFFFF;
  ASSERT_TRUE(GetFwVersionFromImage(scope.profile(), image.data(), 32, &version));
  EXPECT_EQ(version, 0x0123u);
}

TEST(GetFwVersionFromImage, AddressIsCutTo8Bits) {
  // 0x109 is cut to 9, so 0x34 is read and the 0x99 at the uncut address is a decoy. Data mode 10
  // is one byte wide, which leaves the upper 0xFF of the preset in the result.
  ProfileScope scope("[Vendor Info M1]\nFWVER Addr=0x109\nFWVER DataMode=10\n");
  std::vector<uint8_t> image = Image(0x200);
  image[9] = 0x34;
  image[0x109] = 0x99;
  uint32_t version = 0xFFFF;
  ASSERT_TRUE(GetFwVersionFromImage(scope.profile(), image.data(), 0x200, &version));
  EXPECT_EQ(version, 0xFF34u);
}

TEST(GetUsbStringFromImage, FailsWithoutConfigDataModeOrOnShortImage) {
  const std::vector<uint8_t> area = Entry(0x0A, "00000001");
  {
    // The image has the full 128 bytes here; what the profile lacks is the config data mode.
    ProfileScope scope(kNoVendorInfo);
    const std::vector<uint8_t> image = ImageWithStrings(128, 0x80, area);
    std::string text = "untouched";
    EXPECT_FALSE(GetUsbStringFromImage(scope.profile(), image.data(), 128, &text));
    EXPECT_EQ(text, "untouched");
  }
  {
    // Now the data mode is there and the image is one byte short of 128. Both failures leave the
    // caller's text alone.
    ProfileScope scope("[Vendor Info M1]\nConfig DataMode=1\n", "VEK8000");
    const std::vector<uint8_t> image = ImageWithStrings(127, 0x7F, area);
    std::string text = "untouched";
    EXPECT_FALSE(GetUsbStringFromImage(scope.profile(), image.data(), 127, &text));
    EXPECT_EQ(text, "untouched");
  }
}

TEST(GetUsbStringFromImage, TakesTheSerialString) {
  ProfileScope scope("[Vendor Info M1]\nConfig DataMode=1\n", "VEK8000");
  // Two other strings stand before the serial, so returning the first string of the area would
  // give "Mf" and fail the test.
  const std::vector<uint8_t> image = ImageWithStrings(
      128, 0x80, Concat({Entry(4, "Mf"), Entry(4, "Pr"), Entry(0x0A, "00000001")}));
  std::string text;
  ASSERT_TRUE(GetUsbStringFromImage(scope.profile(), image.data(), 128, &text));
  EXPECT_EQ(text, "00000001");
  // The serial comes back as a value: the profile, which the hub threads of a
  // gang share, keeps its own strings.
  EXPECT_EQ(scope.profile().GetManufacturer(), "");
  EXPECT_EQ(scope.profile().GetSerialNumber(), "");
}

// --- Vendor tag ------------------------------------------------------------

TEST(FindVendorTag, TheBlockNearestTheEndWins) {
  ProfileScope scope(kNoVendorInfo);
  // Block starts are 256 bytes apart, counted back from the end: 0x7F00 is looked at first, then
  // 0x7E00. Both byte orders of the pair count as a tag, so only the position decides here.
  std::vector<uint8_t> image = Image(0x8000);
  image[0x7F00] = 0xAA;
  image[0x7F01] = 0x55;
  image[0x7E00] = 0x55;
  image[0x7E01] = 0xAA;
  EXPECT_EQ(FindVendorTag(image.data(), 0x8000), 0x7F00);
}

TEST(FindVendorTag, LooksOnlyAtBlockStartsCountedFromTheEnd) {
  ProfileScope scope(kNoVendorInfo);
  // 300 - 256 = 44 is the only block start; one more step back would fall before the image. The
  // pair at offset 0 is therefore not seen.
  std::vector<uint8_t> image = Image(300);
  image[0] = 0x55;
  image[1] = 0xAA;
  EXPECT_EQ(FindVendorTag(image.data(), 300), -1);
  image[44] = 0x55;
  image[45] = 0xAA;
  EXPECT_EQ(FindVendorTag(image.data(), 300), 44);
  // Less than one whole block leaves no block start to look at.
  EXPECT_EQ(FindVendorTag(image.data(), 255), -1);
  EXPECT_EQ(FindVendorTag(nullptr, 300), -1);
}

TEST(FindVendorTag, FirmwarePairIsNotAVendorTag) {
  ProfileScope scope(kNoVendorInfo);
  std::vector<uint8_t> image = Image(512);
  image[256] = 0x3C;
  image[257] = 0xC3;
  EXPECT_EQ(FindVendorTag(image.data(), 512), -1);
  // The wider search, asked with true, does report this pair, so callers that must accept firmware
  // tags cannot use FindVendorTag in its place.
  EXPECT_EQ(FindTagBlock(image.data(), 512, true), 256);
}

TEST(FindVendorTag, PreOffsetAppliesOnlyWhenAProfileFileWasFound) {
  std::vector<uint8_t> image = Image(512);
  image[256] = 0xAA;
  image[257] = 0x55;
  {
    // The tag bytes stay at block start 256, but the position returned is that start less
    // PreOffset: 256 - 3 = 253.
    ProfileScope scope("[Vendor Info M1]\nPreOffset=0x103\n", "VEK8640", true);
    EXPECT_EQ(FindVendorTag(image.data(), 512), 253);  // 0x103 taken as a byte: 3
  }
  {
    ProfileScope scope("[Vendor Info M1]\nPreOffset=3\n", "VEK8640", false);
    EXPECT_EQ(FindVendorTag(image.data(), 512), 256);
  }
}

TEST(FindVendorTag, PositionBeforeTheImageIsNoTag) {
  // The only block starts at 0, and 0 - 3 lies before the image. The answer has to be -1 and not
  // -3, because callers use the position as an offset.
  ProfileScope scope("[Vendor Info M1]\nPreOffset=3\n");
  std::vector<uint8_t> image = Image(256);
  image[0] = 0x55;
  image[1] = 0xAA;
  EXPECT_EQ(FindVendorTag(image.data(), 256), -1);
}

// --- Checksums -------------------------------------------------------------

TEST(WriteImageChecksums, StoresTwosComplementOfBothSums) {
  std::vector<uint8_t> image(0x8000);
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 7 + 3);
  image[0x7EFC] = 0x12;  // old values count in the sums
  image[0x7EFD] = 0x34;
  // Worked out apart from the product (python3): the two's complement of the 16-bit sum of the
  // big-endian words 0x7D80..0x7EFD, then of all words of the 32 KiB with that first one in.
  std::vector<uint8_t> expected = image;
  // The words of the first range add up to 0x8356 without the old value; with 0x1234 they make
  // 0x958A, whose two's complement is 0x6A76.
  expected[0x7EFC] = 0x6A;
  expected[0x7EFD] = 0x76;
  // The order of the two stores matters: the sum over the whole 32 KiB with 0x6A76 already in
  // place is 0x4288, which gives 0xBD78. Taken before the first store, it would differ.
  expected[0x7EFE] = 0xBD;
  expected[0x7EFF] = 0x78;

  ASSERT_TRUE(WriteImageChecksums(image.data(), 0x8000));
  EXPECT_EQ(image, expected);
}

TEST(WriteImageChecksums, RefusesAnImageShorterThan32KiB) {
  // One byte short of 0x8000. The checksum offsets still lie inside this buffer, so a write made
  // before the length check would show up in the comparison.
  std::vector<uint8_t> image(0x7FFF, 0x11);
  const std::vector<uint8_t> before = image;
  EXPECT_FALSE(WriteImageChecksums(image.data(), 0x7FFF));
  EXPECT_EQ(image, before);
}

// --- Device codec operations and image checks ------------------------------

TEST(DeviceCodec, FirmwareVersionFollowsTheProfile) {
  std::vector<uint8_t> image = Image(512);
  image[9] = 0x01;
  image[10] = 0x23;
  CFlashInfo_USB device;
  device.SetFirmwareImage(image);
  {
    // A vendor section without any FWVER key is enough: the default big-endian word at offset 9 is
    // read.
    ProfileScope scope("[Vendor Info M1]\nHUB CheckSum=0\n");
    EXPECT_EQ(device.GetFirmwareVersion(), 0x0123);
  }
  {
    ProfileScope scope(kNoVendorInfo);
    // Here the device answers 0xFFFF, although GetFwVersionFromImage decodes the defaults with
    // this same profile text, as tested above.
    EXPECT_EQ(device.GetFirmwareVersion(), 0xFFFF);
  }
  {
    // One byte at offset 10 replaces the low half of a value that starts as 0xFFFF, hence 0xFF23.
    ProfileScope scope("[Vendor Info M1]\nFWVER DataMode=10\nFWVER Addr=10\n");
    EXPECT_EQ(device.GetFirmwareVersion(), 0xFF23);
  }
  {
    // From the vendor block on, when it is known.
    ProfileScope scope("[Vendor Info M1]\nFWVER Addr=1\n");
    // Block 8 plus address 1 is offset 9, the same word as in the first case.
    device.m_nFirmwareBlock = 8;
    EXPECT_EQ(device.GetFirmwareVersion(), 0x0123);
  }
  // The block position is still 8 while the image is empty, so the emptiness check has to come
  // before any offset is used; the answer is then 0 and not 0xFFFF.
  device.m_firmwareImage.clear();
  EXPECT_EQ(device.GetFirmwareVersion(), 0);
}

TEST(DeviceCodec, SerialOfTheFixedUsbLayout) {
  const std::vector<uint8_t> image = ImageWithStrings(
      128, 0x80, Concat({Entry(4, "Mf"), Entry(4, "Pr"), Entry(0x0A, "00000042")}));
  CEepromInfo_USB eeprom;
  CFlashInfo_USB flash;
  CEepromInfo_PCIE pcie;
  {
    // Unlike GetUsbStringFromImage, GetSerial finds the string without a config data mode in the
    // profile.
    ProfileScope scope(kNoVendorInfo, "VEK8000");
    EXPECT_EQ(eeprom.GetSerial(image.data(), 128), "00000042");
    EXPECT_EQ(flash.GetSerial(image.data(), 128), "00000042");
    EXPECT_EQ(pcie.GetSerial(image.data(), 128), "");
    EXPECT_EQ(flash.GetSerial(nullptr, 0), "");
    flash.SetFirmwareImage(image);
    EXPECT_EQ(flash.GetSerialString(), "00000042");
  }
  {
    // These chips end the area at the config address, which lies before it.
    ProfileScope scope(kNoVendorInfo, "VEK8630");
    EXPECT_EQ(flash.GetSerial(image.data(), 128), "");
  }
}

TEST(CheckImage, UsbEepromHeaderWords) {
  CEepromInfo_USB device;
  struct Case {
    std::vector<uint8_t> bytes;
    int expected;
  };
  // The second byte is judged together with the first: 07, 09 or 0B after 08, and 06, 08 or 0A
  // after 10. So 08 08 fails although 08 is good after 10, and 07 08 fails as a swapped pair.
  // Bytes after the two are ignored. The empty case may pass a null pointer, so the length has to
  // be checked first.
  for (const Case& c :
       {Case{{0x08, 0x07}, 1}, Case{{0x08, 0x09, 0}, 1}, Case{{0x08, 0x0B}, 1},
        Case{{0x10, 0x06}, 1}, Case{{0x10, 0x08}, 1}, Case{{0x10, 0x0A}, 1}, Case{{0x08, 0x08}, 0},
        Case{{0x07, 0x08}, 0}, Case{{0x08}, 0}, Case{{}, 0}}) {
    EXPECT_EQ(device.CheckImage(c.bytes.data(), static_cast<uint32_t>(c.bytes.size())), c.expected)
        << c.bytes.size();
  }
}

TEST(CheckImage, PcieEepromSignature) {
  CEepromInfo_PCIE device;
  // The first four bytes make the signature, and the fifth shows that more data may follow. Three
  // bytes are too few even when they match, and one wrong last byte is enough to refuse.
  const std::vector<uint8_t> good = {0x0C, 0x00, 0x0C, 0xAA, 0x01};
  EXPECT_EQ(device.CheckImage(good.data(), 5), 1);
  EXPECT_EQ(device.CheckImage(good.data(), 3), 0);
  const std::vector<uint8_t> bad = {0x0C, 0x00, 0x0C, 0xAB};
  EXPECT_EQ(device.CheckImage(bad.data(), 4), 0);
}

TEST(CheckImage, FlashRecordsTheTagOfTheBufferItWasGiven) {
  ProfileScope scope(kNoVendorInfo, "VEK8640", false);
  CFlashInfo_USB device;
  device.SetFirmwareImage(Image(1024));
  // 512 is a block start, 1024 - 2 * 256, and the pair is the firmware one, which this check
  // accepts though FindVendorTag does not.
  device.m_firmwareImage[512] = 0x3C;
  device.m_firmwareImage[513] = 0xC3;
  device.m_dataImage = Image(1024);
  EXPECT_EQ(device.CheckImage(device.m_firmwareImage.data(), 1024), 1);
  EXPECT_EQ(device.m_nFirmwareBlock, 512);
  // A failed check records -1 for the data buffer, so an older position cannot stay behind.
  EXPECT_EQ(device.CheckImage(device.m_dataImage.data(), 1024), 0);
  EXPECT_EQ(device.m_nDataBlock, -1);
  // The copy has the same bytes, tag included, but another address: the device accepts only its
  // own two buffers, since it has no block position to record for others.
  const std::vector<uint8_t> other = device.m_firmwareImage;
  EXPECT_EQ(device.CheckImage(other.data(), 1024), 0);
}
