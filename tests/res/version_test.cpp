/*
 * Runs ShortVersionText over a table of version texts and buffer sizes, then uses it to check
 * GetFileVersionText. Both tests first fill the buffer with a marker byte, so that bytes left
 * alone can be told from written zeros.
 */
#include "res/version.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

struct VersionCase {
  const char* fileVersion;
  size_t size;
  const char* expected;
};

class ShortVersionTest : public ::testing::TestWithParam<VersionCase> {};

TEST_P(ShortVersionTest, TakesCharactersOneThreeAndFourAndNeverWritesPastTheBuffer) {
  const VersionCase c = GetParam();
  char buffer[24];
  std::memset(buffer, 0x5A, sizeof buffer);
  ShortVersionText(c.fileVersion, buffer, c.size);
  EXPECT_EQ(std::string(buffer, std::strlen(c.expected)), c.expected);
  // The rest of the given size must be zero: "1.29" in 16 bytes leaves 12 zeros. With size 4 the
  // terminator takes one place, which cuts the text to "1.2".
  for (size_t i = std::strlen(c.expected); i < c.size; ++i) EXPECT_EQ(buffer[i], 0) << i;
  for (size_t i = c.size; i < sizeof buffer; ++i) EXPECT_EQ(buffer[i], 0x5A) << i;
}

INSTANTIATE_TEST_SUITE_P(Texts, ShortVersionTest,
                         ::testing::Values(VersionCase{"1.29.0.0", 16, "1.29"},
                                           VersionCase{"2.05.3.1", 16, "2.05"},
                                           VersionCase{"1.29.0.0", 5, "1.29"},
                                           VersionCase{"1.29.0.0", 4, "1.2"},
                                           VersionCase{"1.29.0.0", 1, ""}, VersionCase{"", 16, ""},
                                           VersionCase{"1.2", 16, "1.2"}));

TEST(GetFileVersionText, GivesTheShortFormOfTheBuiltInVersion) {
  char expected[16];
  ShortVersionText(EXPECTED_VERSION_TEXT, expected, sizeof expected);
  char buffer[16];
  std::memset(buffer, 0x5A, sizeof buffer);
  GetFileVersionText(buffer, sizeof buffer);
  // Compares all 16 bytes, the zeros after the text included.
  EXPECT_EQ(std::memcmp(buffer, expected, sizeof buffer), 0);
  EXPECT_EQ(std::strlen(buffer), 4u);
  EXPECT_EQ(sizeof g_szVersion, 16u);
}

}  // namespace
