// bench.ini: the INI reader, the strict decoding with its messages, and the defaults.
#include <gtest/gtest.h>

#include <string>

#include "emulator/bench_config.h"
#include "emulator/ini.h"

namespace qshub::emu {
namespace {

// Serialize must give back the input byte for byte, so the document keeps comments, blank lines
// and spacing, and each edit touches only its own line. Section and key lookups ignore case. Set
// changes VID in place and leaves the file's spelling, puts a new key after the section's last
// entry, and adds a new section at the end behind a blank line. Remove drops the EraseMs line but
// keeps the header.
TEST(IniDocument, KeepsCommentsAndLayoutWhenAValueChanges) {
  IniDocument doc;
  std::string error;
  const std::string text =
      "; top\n[Bench]\nEraseMs = 5 ; not a comment\n\n[hub 0]\n# note\nVID=1\n";
  ASSERT_TRUE(doc.Parse(text, &error)) << error;
  EXPECT_EQ(doc.Serialize(), text);
  // A semicolon starts a comment only at the start of a line. After a value it belongs to the
  // value.
  EXPECT_EQ(*doc.Get("bench", "erasems"), "5 ; not a comment");
  doc.Set("Hub 0", "vid", "2");
  doc.Set("Hub 0", "PID", "3");
  doc.Set("Hub 1", "Speed", "2");
  EXPECT_TRUE(doc.Remove("Bench", "EraseMs"));
  EXPECT_EQ(doc.Serialize(),
            "; top\n[Bench]\n\n[hub 0]\n# note\nVID=2\nPID=3\n\n[Hub 1]\nSpeed=2\n");
}

// Duplicates are found without regard to case, so X=2 after x=1 is an error, as is [a] after [A].
// The message uses the spelling of the second occurrence and names its line.
TEST(IniDocument, RejectsMalformedLinesNamingThem) {
  struct {
    const char* text;
    const char* message;
  } cases[] = {
      {"[Bench\n", "line 1: section header without ']'"},
      {"[Bench]\nnovalue\n", "line 2: expected key=value"},
      {"key=1\n", "line 1: key=value before the first section"},
      {"[A]\nx=1\nX=2\n", "line 3: key X appears twice"},
      {"[A]\n[a]\n", "line 2: section [a] appears twice"},
      {"[]\n", "line 1: empty section name"},
      {"[A]\n=3\n", "line 2: empty key"},
  };
  for (const auto& c : cases) {
    IniDocument doc;
    std::string error;
    EXPECT_FALSE(doc.Parse(c.text, &error)) << c.text;
    // rfind with position 0 can match only at the start, so this checks a prefix and leaves the
    // message free to say more after it.
    EXPECT_EQ(error.rfind(c.message, 0), 0u) << error;
  }
}

// Runs both stages as one. A syntax error returns before ParseBenchConfig is reached, so cfg then
// keeps whatever the caller had in it, and error holds the message of the stage that failed.
bool Decode(const std::string& text, BenchConfig* cfg, std::string* error) {
  IniDocument doc;
  if (!doc.Parse(text, error)) return false;
  return ParseBenchConfig(doc, cfg, error);
}

// Hub 0 names no speed and hub 1 asks for speed 2, because the default PID depends on the speed:
// 0x8620 without an entry, 0x0620 for USB 2.
TEST(BenchConfig, MissingEntriesTakeRealisticDefaults) {
  BenchConfig cfg;
  std::string error;
  ASSERT_TRUE(Decode("[Bench]\n[Hub 0]\n[Hub 1]\nSpeed=2\n", &cfg, &error)) << error;
  EXPECT_EQ(cfg.bench.reset_absent_ms, 2000u);
  EXPECT_EQ(cfg.bench.erase_ms, 1500u);
  // Must be an ASSERT, since the references below index the vector.
  ASSERT_EQ(cfg.hubs.size(), 2u);
  const HubConfig& ss = cfg.hubs[0];
  const HubConfig& hs = cfg.hubs[1];
  EXPECT_EQ(ss.vid, 0x2C7E);
  EXPECT_EQ(ss.pid, 0x8620);
  EXPECT_EQ(hs.pid, 0x0620);
  EXPECT_EQ(ss.location_a, 2u);
  EXPECT_EQ(hs.location_a, 1u);
  EXPECT_EQ(hs.location_b, 2u);
  EXPECT_EQ(ss.flash_size, 0x80000u);
  EXPECT_EQ(ss.code_size, 0x10000u);
  EXPECT_EQ(ss.fw_version_addr, 9u);
  EXPECT_EQ(ss.id_byte, 1);
  EXPECT_TRUE(ss.present);
  EXPECT_FALSE(ss.scaler);
}

// Callers index cfg.hubs by position, so the order has to follow the hub number and not the layout
// of the file.
TEST(BenchConfig, HubsAreOrderedByNumberWhateverTheFileOrder) {
  BenchConfig cfg;
  std::string error;
  ASSERT_TRUE(Decode("[Bench]\n[Hub 5]\n[Hub 2]\n", &cfg, &error)) << error;
  ASSERT_EQ(cfg.hubs.size(), 2u);
  EXPECT_EQ(cfg.hubs[0].number, 2);
  EXPECT_EQ(cfg.hubs[1].number, 5);
}

// Each text breaks one rule and is otherwise acceptable, so the fragment shows which check fired.
// Some rows lean on defaults: FlashSize=0x1000 is smaller than the default CodeSize of 0x10000,
// and FwVersionAddr=0xFFFF is the last byte of that code area, with no room for the second version
// byte. [Hub 00] differs from [Hub 0] as text, so only the decoder, which compares numbers, can
// find the clash.
TEST(BenchConfig, BadValuesGiveMessagesWithTheLine) {
  struct {
    const char* text;
    const char* fragment;
  } cases[] = {
      {"[Hub 0]\n", "no [Bench] section"},
      {"[Bench]\nResetAbsentMs=soon\n", "line 2: [Bench] expected a number"},
      {"[Bench]\nColour=red\n", "unknown key Colour"},
      {"[Bench]\n[Hub 0]\nSpeed=4\n", "line 3: [Hub 0] Speed must be 3"},
      {"[Bench]\n[Hub 0]\nSerial=12345\n", "Serial must be exactly 12"},
      {"[Bench]\n[Hub 0]\nLocation=1\n", "Location must be two numbers"},
      {"[Bench]\n[Hub 0]\nVID=0x10000\n", "expected a number from 0 to 65535"},
      {"[Bench]\n[Hub 0]\nVendorSetting=0 1\n", "VendorSetting must be"},
      {"[Bench]\n[Hub 0]\nFail.Fly=1\n", "unknown operation in Fail.Fly"},
      {"[Bench]\n[Hub 0]\nFail.Status=often\n", "expected a count or \"always\""},
      {"[Bench]\n[Hub 0]\nFailRate.Status=101\n", "from 0 to 100"},
      {"[Bench]\n[Hub 0]\nCodeSize=0x100001\n", "CodeSize must be a multiple of 256"},
      {"[Bench]\n[Hub 0]\nFlashSize=0x1000\n", "no larger than FlashSize"},
      {"[Bench]\n[Hub 0]\nFwVersionAddr=0xFFFF\n", "FwVersionAddr must leave two bytes"},
      {"[Bench]\n[Hub x]\n", "unknown section"},
      {"[Bench]\n[Hub 0]\n[Hub 00]\n", "the same hub number appears twice"},
      {"[Bench]\nLogFile=../x\n", "plain file name"},
  };
  for (const auto& c : cases) {
    BenchConfig cfg;
    std::string error;
    EXPECT_FALSE(Decode(c.text, &cfg, &error)) << c.text;
    EXPECT_NE(error.find(c.fragment), std::string::npos) << c.text << " gave: " << error;
  }
}

TEST(BenchConfig, FaultEntriesDecode) {
  BenchConfig cfg;
  std::string error;
  ASSERT_TRUE(
      Decode("[Bench]\n[Hub 0]\nfail.readflash2=3\nFail.Open=always\nCorrupt.Status=1\n"
             "FailRate.ReadMem=25\nDropAfter=4\nNoReturn=1\nReturnAt=2\n",
             &cfg, &error))
      << error;
  const HubFaults& f = cfg.hubs[0].faults;
  // The entry was written as fail.readflash2, yet the map key is the operation's own spelling.
  // at() throws for any other, so this line also proves that names are normalised.
  EXPECT_EQ(f.fail.at("ReadFlash2").n, 3u);
  EXPECT_TRUE(f.fail.at("Open").always);
  EXPECT_EQ(f.corrupt.at("Status").n, 1u);
  EXPECT_EQ(f.rate.at("ReadMem"), 25u);
  // drop_after and return_at hold a value only when the file has the entry, hence the dereference.
  EXPECT_EQ(*f.drop_after, 4u);
  EXPECT_TRUE(f.no_return);
  EXPECT_EQ(*f.return_at, 2u);
}

}  // namespace
}  // namespace qshub::emu

namespace qshub::emu {
namespace {

// Text built from the pieces a bench.ini is made of, cut and shuffled: whatever comes out, the
// reader and the decoder answer with a result, never a crash (the sanitizer builds watch this).
TEST(BenchConfig, ArbitraryTextNeverBreaksTheDecoder) {
  const char* pieces[] = {"[Bench]",
                          "[Hub 0]",
                          "[Hub 255]",
                          "[Hub 256]",
                          "[",
                          "]",
                          "=",
                          "\n",
                          "\r\n",
                          ";",
                          "#",
                          " ",
                          "0x",
                          "FFFFFFFFFFFFFFFFFFFF",
                          "-1",
                          "always",
                          "Speed",
                          "Location",
                          "Serial",
                          "VendorSetting",
                          "Fail.",
                          "Corrupt.",
                          "FailRate.",
                          "ReadFlash2",
                          "CodeSize",
                          "FlashSize",
                          "FwVersionAddr",
                          "1 2",
                          "0A 0B",
                          "\t",
                          "\xff",
                          "LogFile"};
  // A fixed seed makes every run build the same texts, so a failure can be repeated. The
  // multiplication wraps modulo 2^64, which is well defined for unsigned types.
  uint64_t state = 12345;
  auto next = [&] {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    // The low bits of such a generator repeat after short periods, so only the upper 31 bits are
    // used.
    return static_cast<uint32_t>(state >> 33);
  };
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    // Zero to 39 pieces, so the empty text can come up as well.
    int n = static_cast<int>(next() % 40);
    for (int i = 0; i < n; ++i) text += pieces[next() % (sizeof pieces / sizeof *pieces)];
    IniDocument doc;
    BenchConfig cfg;
    std::string error;
    if (doc.Parse(text, &error)) {
      if (!ParseBenchConfig(doc, &cfg, &error)) {
        EXPECT_FALSE(error.empty()) << text;
      }
      // Whatever the reader accepted must still be readable after Serialize, even when the decoder
      // refused its content.
      IniDocument again;
      EXPECT_TRUE(again.Parse(doc.Serialize(), &error)) << text;
    } else {
      EXPECT_EQ(error.rfind("line ", 0), 0u) << error;
    }
  }
}

}  // namespace
}  // namespace qshub::emu
