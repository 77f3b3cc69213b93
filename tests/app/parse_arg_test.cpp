// Command lines of every shape, as the parser reads them.
#include "app/parse_arg.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>

#include "app/exit_status.h"
#include "config/ic_type_ini.h"

namespace {

// One command line with the return value and the parser fields it must leave behind. Empty text in
// file, wp, pp or mode means that the field must be empty.
struct ParseCase {
  const char* line;
  int result;
  char letter;  // 0: none stored
  const char* file;
  const char* wp;
  const char* pp;
  const char* mode;
};

const ParseCase kCases[] = {
    {"-W D:/fw/hub.bin", 1, 'W', "D:/fw/hub.bin", "", "", ""},
    {"/w /home/op/fw.bin", 1, 'W', "/home/op/fw.bin", "", "", ""},
    {"-w /home/op/fw.bin", 1, 'W', "/home/op/fw.bin", "", "", ""},
    {"-w Fw/Hub.BIN", 1, 'W', "Fw/Hub.BIN", "", "", ""},
    {"-w", 0, 0, "", "", "", ""},
    {"-w ", 1, 'W', "", "", "", ""},
    {"-w  hub.bin", 1, 'W', " hub.bin", "", "", ""},
    {"-t out.txt -r out.bin", 1, 'R', "out.bin", "", "", ""},
    {"-w a.bin -r b.bin", 1, 'W', "a.bin -r b.bin", "", "", ""},
    {"-i x", 1, 'I', "x", "", "", ""},
    {"-mode", 1, 'M', "", "", "", ""},
    {"/m", 1, 'M', "", "", "", ""},
    {"-erase", 1, 'E', "", "", "", ""},
    {"-ERASE", 1, 'E', "", "", "", ""},
    {"/erase", 1, 'E', "", "", "", ""},
    {"-E", 1, 'E', "", "", "", ""},
    {"-c", 1, 'C', "", "", "", ""},
    {"/C", 1, 'C', "", "", "", ""},
    // Words that only begin like an erase command never erase.
    {"-check", 0, 0, "", "", "", ""},
    {"-config", 0, 0, "", "", "", ""},
    {"-count", 0, 0, "", "", "", ""},
    {"-exit", 0, 0, "", "", "", ""},
    {"/Eras", 0, 0, "", "", "", ""},
    {"-erased", 0, 0, "", "", "", ""},
    {"-exit -e", 0, 0, "", "", "", ""},
    {"-check -e", 0, 0, "", "", "", ""},
    {"-e -count", 0, 0, "", "", "", ""},
    {"-e -m", 1, 'E', "", "", "", ""},
    {"-r /tmp/-check.bin", 1, 'R', "/tmp/-check.bin", "", "", ""},
    {"-v ref.bin", 1, 'V', "ref.bin", "", "", ""},
    {"/V Ref.bin", 1, 'V', "Ref.bin", "", "", ""},
    {"-v", 0, 0, "", "", "", ""},
    {"-help", 1, 'H', "", "", "", ""},
    {"-?", 1, 'H', "", "", "", ""},
    {"/?", 1, 'H', "", "", "", ""},
    {"-x", 0, 0, "", "", "", ""},
    {"", 0, 0, "", "", "", ""},
    {"w fw.bin", 0, 0, "", "", "", ""},
    // A slash starts an option only as a whole option word.
    {"/erasex", 0, 0, "", "", "", ""},
    {"-r /tmp/-e/x.bin", 1, 'R', "/tmp/-e/x.bin", "", "", ""},
    {"-s scaler.bin -a 0x12 -p 34 -m 1", 1, 'S', "scaler.bin", "0x12", "34", "1"},
    {"/S Scaler.Bin /A 1 /P 2 /M 0", 1, 'S', "Scaler.Bin", "1", "2", "0"},
    {"-s scaler.bin -a 1", 1, 'S', "scaler.bin", "1", "", ""},
    {"-m 1 -s scaler.bin -a 1 -p 2 -m 0", 0, 'S', "", "", "", ""},
    {"-s scaler.bin -a 0x1234567890123456789012345678901234567890 -p 1 -m 0", 0, 'S', "", "", "",
     ""},
};

class ParseArgTest : public ::testing::Test {
 protected:
  // The switch is process-wide, so it is cleared here even when the test that set it fails.
  void TearDown() override { g_nCustomizeSilence = 0; }
};

TEST_F(ParseArgTest, RecognisesEachShape) {
  for (const ParseCase& c : kCases) {
    CParseArg parser;
    EXPECT_EQ(parser.Parse_Arg(c.line), c.result) << c.line;
    // Letter 0 in the table stands for 255, the value m_cOption holds when no option was
    // recognised.
    EXPECT_EQ(parser.m_cOption, c.letter ? static_cast<uint8_t>(c.letter) : 255) << c.line;
    EXPECT_EQ(parser.m_strFile, c.file) << c.line;
    EXPECT_EQ(parser.m_strWpReg, c.wp) << c.line;
    EXPECT_EQ(parser.m_strPpReg, c.pp) << c.line;
    EXPECT_EQ(parser.m_strCodeMode, c.mode) << c.line;
  }
}

TEST_F(ParseArgTest, ScalerTokensAtTheirCapacityAreAcceptedAndLongerOnesRefused) {
  const std::string file255(255, 'f'), file256(256, 'f');
  // A "1" and 38 zeros make 39 characters, the longest number text accepted here; one more zero
  // makes 40.
  const std::string text39 = "1" + std::string(38, '0'), text40 = text39 + "0";
  CParseArg fits;
  EXPECT_EQ(fits.Parse_Arg("-s " + file255 + " -a " + text39 + " -p 1 -m 0"), 1);
  EXPECT_EQ(fits.m_strFile, file255);
  EXPECT_EQ(fits.m_strWpReg, text39);
  CParseArg longFile;
  // Here and in the next case a single token is one character too long, so the refusal can be put
  // down to that token.
  EXPECT_EQ(longFile.Parse_Arg("-s " + file256 + " -a 1 -p 1 -m 0"), 0);
  CParseArg longMode;
  EXPECT_EQ(longMode.Parse_Arg("-s f -a 1 -p 1 -m " + text40), 0);
}

TEST_F(ParseArgTest, CustomizeSilenceRecognisesNothing) {
  g_nCustomizeSilence = 1;
  CParseArg parser;
  EXPECT_EQ(parser.Parse_Arg("-w fw.bin"), 0);
  EXPECT_EQ(parser.m_cOption, 255);
}

// Reading stops at the first character that is no digit, so "12abc" gives 12, and "0x" without
// digits counts as 0. Values wrap at 32 bits: 0xFFFFFFFF becomes -1, and 4294967296, which is 2 to
// the power 32, becomes 0.
TEST(ParseNumberTest, DecimalAndHexAfterBlanks) {
  struct Case {
    const char* text;
    bool ok;
    int32_t value;
  };
  const Case cases[] = {
      {"18", true, 18},    {"0x12", true, 18}, {"0X1f", true, 31},       {"  34", true, 34},
      {"12abc", true, 12}, {"0x", true, 0},    {"0xG", true, 0},         {"xyz", false, 0},
      {"", false, 0},      {"-1", false, 0},   {"0xFFFFFFFF", true, -1}, {"4294967296", true, 0},
  };
  for (const Case& c : cases) {
    // No row expects 12345, so a success that stores nothing shows up.
    int32_t value = 12345;
    EXPECT_EQ(CParseArg::ParseNumber(c.text, &value), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(value, c.value) << c.text;
    }
  }
}

// A failure whose low byte is 0 must become 1, because status 0 would read as success. 41501 is
// 0xA21D, and 0x1D is 29.
TEST(ExitStatusTest, LowByteOrOne) {
  const std::pair<uint32_t, int> cases[] = {
      {0, 0},        // success
      {41501, 29},   // 0xA21D
      {41216, 1},    // 0xA100: low byte 0
      {0x100, 1},    // only bit 8 set
      {1, 1},        // the smallest code keeps its value
      {41727, 255},  // 0xA2FF: the largest status
      {41728, 1},    // 0xA300: one past it
  };
  for (const auto& [code, status] : cases) EXPECT_EQ(ExitStatusFor(code), status) << code;
  EXPECT_EQ(ErrorLine(41511), "error 41511: Detect Device Fail! Please Insert HUB.\n");
  // 43064 has no text, yet the prefix and the line end still appear.
  EXPECT_EQ(ErrorLine(43064), "error 43064: \n");
}

}  // namespace
