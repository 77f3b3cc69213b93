// The string-area codec: how long the area is for each chip layout and how its
// entries are decoded, each on the edge cases that matter.
#include "config/eestr_format.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/profile_scope.h"
#include "tests/support/string_area_image.h"

using testing_support::Concat;
using testing_support::Entry;
using testing_support::Image;
using testing_support::ImageWithStrings;
using testing_support::kNoVendorInfo;
using testing_support::ProfileScope;

// --- String area -----------------------------------------------------------

struct AreaCase {
  const char* name;
  const char* icName;
  uint8_t configByte;
  uint8_t stringAddr;
  uint8_t configAddr;
  uint8_t preOffset;
  std::vector<uint8_t> versionBytes;  // bytes 9..10, when given
  uint32_t imageSize;
  int32_t expected;
};

class StringAreaLengthTest : public ::testing::TestWithParam<AreaCase> {};

TEST_P(StringAreaLengthTest, Measures) {
  const AreaCase& c = GetParam();
  ProfileScope scope(kNoVendorInfo, c.icName);
  std::vector<uint8_t> image = Image(c.imageSize);
  // The last row puts the config address at the image size, so the write must be skipped or it
  // would run past the buffer.
  if (c.configAddr < c.imageSize) image[c.configAddr] = c.configByte;
  for (size_t i = 0; i < c.versionBytes.size(); ++i) image[9 + i] = c.versionBytes[i];
  CEestrFormat codec;
  EXPECT_EQ(
      codec.StringAreaLength(image.data(), c.imageSize, c.stringAddr, c.configAddr, c.preOffset),
      c.expected);
}

// Mostly the length is config byte plus preOffset minus string address: 0x40 + 2 - 9 = 0x39. The
// first row instead takes config address minus string address, 100 - 9 = 91. The VEK8620 rows
// differ by one in byte 10, and the higher one loses 16, from 0x37 to 0x27. Results below 0, such
// as 4 - 9, or above 128, such as 0xFF - 9 = 246, give 0.
INSTANTIATE_TEST_SUITE_P(
    IcNames, StringAreaLengthTest,
    ::testing::Values(
        AreaCase{"ConfigAddressEndsTheArea", "VEK8632", 0, 9, 100, 0, {}, 128, 91},
        AreaCase{"FixedLayoutOfEndingChipsIsEmpty", "VEK8630", 0x80, 9, 8, 0, {}, 128, 0},
        AreaCase{"NameComparisonIsCaseSensitive", "vek8630", 0x40, 9, 8, 0, {}, 128, 0x37},
        AreaCase{"OtherChipReadsLengthByte", "VEK8000", 0x40, 9, 8, 2, {}, 128, 0x39},
        AreaCase{"OlderVek8620", "VEK8620", 0x40, 9, 8, 0, {0x01, 0x0F}, 128, 0x37},
        AreaCase{"NewerVek8620LosesSixteen", "VEK8620", 0x40, 9, 8, 0, {0x01, 0x10}, 128, 0x27},
        AreaCase{"Above128IsEmpty", "VEK8000", 0xFF, 9, 8, 0, {}, 256, 0},
        AreaCase{"NegativeIsEmpty", "VEK8000", 0x04, 9, 8, 0, {}, 128, 0},
        AreaCase{"ConfigByteOutsideImageIsEmpty", "VEK8000", 0x40, 9, 8, 0, {}, 8, 0}),
    [](const ::testing::TestParamInfo<AreaCase>& info) { return info.param.name; });

// The number given to Entry is the whole length, two bytes more than the text: "Generic" has 7
// characters and length 9. Position alone decides the meaning: manufacturer, product, serial
// number.
TEST(ParseStrings, ReadsTheThreeStandardStrings) {
  ProfileScope scope(kNoVendorInfo, "VEK8000");
  const std::vector<uint8_t> image = ImageWithStrings(
      128, 0x80,
      Concat({Entry(0x09, "Generic"), Entry(0x10, "USB 2.0 Reader"), Entry(0x0A, "00000001")}));
  CEestrFormat codec;
  codec.ParseStrings(image.data(), 128, 9, 8, 0);
  EXPECT_EQ(codec.GetManufacturer(), "Generic");
  EXPECT_EQ(codec.GetProduct(), "USB 2.0 Reader");
  EXPECT_EQ(codec.GetSerialNumber(), "00000001");
  for (int tag = 0; tag < CEestrFormat::kTaggedCount; ++tag) {
    EXPECT_EQ(codec.GetTaggedString(tag), "") << tag;
  }
}

// After the first three entries the length byte is split: the top three bits are the tag, the
// lower five the length. 0xA0 | 5 is tag 5 with length 5, and 0x20 | 4 is tag 1 with length 4.
TEST(ParseStrings, TaggedStringsFollowTheStandardOnes) {
  ProfileScope scope(kNoVendorInfo, "VEK8000");
  const std::vector<uint8_t> image =
      ImageWithStrings(128, 0x80,
                       Concat({Entry(3, "A"), Entry(3, "B"), Entry(3, "C"), Entry(0xA0 | 5, "xyz"),
                               Entry(0x20 | 4, std::string("q\0", 2))}));
  CEestrFormat codec;
  codec.ParseStrings(image.data(), 128, 9, 8, 0);
  EXPECT_EQ(codec.GetTaggedString(5), "xyz");
  EXPECT_EQ(codec.GetTaggedString(1), "q");  // the text stops at its zero byte
  // The three standard entries have zero top bits too, but must not turn up as tag 0.
  EXPECT_EQ(codec.GetTaggedString(0), "");
}

TEST(ParseStrings, ATextStopsAtItsFirstZeroByte) {
  ProfileScope scope(kNoVendorInfo, "VEK8000");
  std::vector<uint8_t> area = Entry(8, "ab");
  // Two leading bytes, "ab" and these four bytes add up to the declared 8, so the next entry
  // starts after 'e', not after the zero.
  area.insert(area.end(), {0, 'c', 'd', 'e'});
  const std::vector<uint8_t> image = ImageWithStrings(128, 0x80, Concat({area, Entry(4, "PR")}));
  CEestrFormat codec;
  codec.ParseStrings(image.data(), 128, 9, 8, 0);
  EXPECT_EQ(codec.GetManufacturer(), "ab");
  EXPECT_EQ(codec.GetProduct(), "PR");
}

TEST(ParseStrings, StopsAtTheFirstEntryReachingPastTheImageOrTheArea) {
  ProfileScope scope(kNoVendorInfo, "VEK8000");
  // The entries begin at offset 9: manufacturer 9 to 14, product 15 to 26.
  const std::vector<uint8_t> area =
      Concat({Entry(6, "Make"), Entry(12, "Product!!!"), Entry(6, "SN01")});
  CEestrFormat codec;
  {
    // The image ends inside the product entry.
    const std::vector<uint8_t> image = ImageWithStrings(64, 0x80, area);
    // The buffer has 64 bytes but 20 is passed as its size, so the argument has to stop the
    // reading.
    codec.ParseStrings(image.data(), 20, 9, 8, 0);
    EXPECT_EQ(codec.GetManufacturer(), "Make");
    EXPECT_EQ(codec.GetProduct(), "");
    EXPECT_EQ(codec.GetSerialNumber(), "");
  }
  {
    // The area (config byte 9 + 16) ends inside the product entry.
    const std::vector<uint8_t> image = ImageWithStrings(64, 9 + 16, area);
    // The area covers 9 to 24, two bytes short of the product's end, while the image is long
    // enough.
    codec.ParseStrings(image.data(), 64, 9, 8, 0);
    EXPECT_EQ(codec.GetManufacturer(), "Make");
    EXPECT_EQ(codec.GetProduct(), "");
  }
}

TEST(ParseStrings, ClearsEarlierStringsAndSurvivesAnAreaBeyondTheImage) {
  ProfileScope scope(kNoVendorInfo, "VEK8000");
  CEestrFormat codec;
  const std::vector<uint8_t> good = ImageWithStrings(128, 0x80, Entry(6, "Make"));
  codec.ParseStrings(good.data(), 128, 9, 8, 0);
  ASSERT_EQ(codec.GetManufacturer(), "Make");
  // The string address lies past the whole image.
  const std::vector<uint8_t> tiny = {0, 0, 0, 0, 0, 0, 0, 0, 0x7F};
  // 0x7F - 9 gives an area of 118 bytes, a valid length, so the check against the image size has
  // to catch it.
  codec.ParseStrings(tiny.data(), static_cast<uint32_t>(tiny.size()), 9, 8, 0);
  EXPECT_EQ(codec.GetManufacturer(), "");
}

// A standard entry uses the whole byte as length: 70 is 68 characters and two leading bytes. The
// cut to 64 counts those two, which leaves 62 characters.
TEST(ParseStrings, LongStandardEntryIsCutTo64Bytes) {
  ProfileScope scope(kNoVendorInfo, "VEK8000");
  std::vector<uint8_t> area = Entry(70, std::string(68, 'x'));
  const std::vector<uint8_t> image = ImageWithStrings(160, 0x80, area);
  CEestrFormat codec;
  codec.ParseStrings(image.data(), 160, 9, 8, 0);
  EXPECT_EQ(codec.GetManufacturer(), std::string(62, 'x'));
}
