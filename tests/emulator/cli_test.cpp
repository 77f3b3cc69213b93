// qshub-emu, run through the same entry point as the tool.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "emulator/emu_cli.h"
#include "tests/qshublib/bench_fixture.h"

namespace qshub::test {
namespace {

// The tests tell three results apart by status: 0 for success, 1 for a command that was understood
// but failed, and 2 for wrong usage.
struct EmuRun {
  int status;
  std::string out;
  std::string err;
};

// The entry point writes to the streams it is given, so a run needs no process of its own and its
// two outputs can be checked separately.
EmuRun Emu(std::vector<std::string> args) {
  std::ostringstream out, err;
  int status = emu::RunEmuCli(args, out, err);
  return {status, out.str(), err.str()};
}

// GoogleTest makes a new fixture object for each test, so each one starts with its own folder and
// no bench in it.
class EmuCliTest : public ::testing::Test {
 protected:
  // Gives only the path. The bench exists once a test has run init, and some tests rely on it
  // being absent before that.
  std::string Bench() const { return tmp_ / "bench"; }
  std::string File(const std::string& name) const { return tmp_ / name; }
  testing_support::TempFolder tmp_;
};

// Every Emu call is a run of its own, so what one command changes reaches the next only through
// the bench folder.
TEST_F(EmuCliTest, InitShowAndPlugLifecycle) {
  // Hubs are numbered from 0, so hub 1, used below, needs a bench of at least two.
  EmuRun r = Emu({"init", Bench(), "--hubs", "2", "--fast", "--scaler"});
  ASSERT_EQ(r.status, 0) << r.err;
  r = Emu({"show", Bench()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("hub 1: on the bus"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("running firmware 0x0100"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("scaler idle"), std::string::npos) << r.out;

  ASSERT_EQ(Emu({"unplug", Bench(), "1"}).status, 0);
  EXPECT_NE(Emu({"show", Bench()}).out.find("hub 1: unplugged"), std::string::npos);
  ASSERT_EQ(Emu({"plug", Bench(), "1"}).status, 0);
  EXPECT_NE(Emu({"show", Bench()}).out.find("hub 1: on the bus"), std::string::npos);

  // A second init must not overwrite a bench by accident; it takes --force, as the next run shows.
  r = Emu({"init", Bench()});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("exists already"), std::string::npos);
  // With --blank the hub has no firmware to start and shows up in its ROM code.
  EXPECT_EQ(Emu({"init", Bench(), "--blank", "--force"}).status, 0);
  EXPECT_NE(Emu({"show", Bench()}).out.find("running ROM code"), std::string::npos);
}

// All faults are set on the same hub one after another and then shown together, which proves that
// setting one does not drop those before it.
TEST_F(EmuCliTest, FaultsAreSetShownAndCleared) {
  ASSERT_EQ(Emu({"init", Bench(), "--fast"}).status, 0);
  // Each entry is what follows "fault DIR HUB". The number of words differs by kind: no-return
  // stands alone, while corrupt and rate take a request name and a number.
  const std::vector<std::vector<std::string>> faults = {
      {"ReadFlash2", "3"},       {"Status", "always"},        {"corrupt", "ReadEfuse", "1"},
      {"rate", "ReadMem", "20"}, {"drop-after", "5"},         {"no-return"},
      {"return-at", "1"},        {"power-cut", "2", "erased"}};
  for (const auto& f : faults) {
    std::vector<std::string> args = {"fault", Bench(), "0"};
    args.insert(args.end(), f.begin(), f.end());
    EmuRun r = Emu(args);
    EXPECT_EQ(r.status, 0) << f[0] << ": " << r.err;
  }
  // A status block that lies about the sizes is set as a key.
  ASSERT_EQ(Emu({"set", Bench(), "0", "ReportedFlashSize", "0xFFFFFFFF"}).status, 0);
  ASSERT_EQ(Emu({"set", Bench(), "0", "ReportedCodeKiB", "65535"}).status, 0);
  // 65535 is the largest value the key takes. The refused 65536 must also leave it unchanged,
  // which the listing below confirms.
  EXPECT_EQ(Emu({"set", Bench(), "0", "ReportedCodeKiB", "65536"}).status, 1);
  // Values are shown in decimal however they were given, so 0xFFFFFFFF comes back as 4294967295.
  std::string shown = Emu({"show", Bench()}).out;
  for (const char* text :
       {"Fail.ReadFlash2=3", "Fail.Status=always", "Corrupt.ReadEfuse=1", "FailRate.ReadMem=20",
        "DropAfter=5", "NoReturn=1", "ReturnAt=1", "PowerCut=2 erased",
        "ReportedFlashSize=4294967295", "ReportedCodeKiB=65535"})
    EXPECT_NE(shown.find(text), std::string::npos) << text << " in " << shown;
  ASSERT_EQ(Emu({"clear", Bench(), "0"}).status, 0);
  // Here npos is the wanted result: with no fault left, the heading itself is gone.
  EXPECT_EQ(Emu({"show", Bench()}).out.find("faults:"), std::string::npos);
}

TEST_F(EmuCliTest, LoadAndDumpRoundTrip) {
  ASSERT_EQ(Emu({"init", Bench(), "--fast"}).status, 0);
  {
    // The inner block closes the stream, so the bytes are on disk before load reads the file.
    std::ofstream f(File("e.bin"), std::ios::binary);
    f << "ABCDEFGH";
  }
  // Offset 0x10 is 16, so the eight bytes land at 16 to 23 of the dump.
  ASSERT_EQ(Emu({"load", Bench(), "0", "eeprom", File("e.bin"), "--offset", "0x10"}).status, 0);
  ASSERT_EQ(Emu({"dump", Bench(), "0", "eeprom", File("out.bin")}).status, 0);
  std::ifstream in(File("out.bin"), std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A dump holds the whole EEPROM, not just the part that was loaded. Bytes that were not loaded
  // read FF.
  ASSERT_EQ(bytes.size(), 128u);
  EXPECT_EQ(bytes.substr(16, 8), "ABCDEFGH");
  EXPECT_EQ(static_cast<uint8_t>(bytes[0]), 0xFF);

  // Eight bytes from offset 33 would end at 41, beyond the end of the efuse, and the load is
  // refused instead of cut short.
  EmuRun r = Emu({"load", Bench(), "0", "efuse", File("e.bin"), "--offset", "33"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("do not fit"), std::string::npos) << r.err;
  // This bench was made without --scaler, so there is no SPI flash to dump, and the error names
  // the setting responsible.
  r = Emu({"dump", Bench(), "0", "spi", File("s.bin")});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Scaler=0"), std::string::npos) << r.err;
}

// Checks values by range, as with Speed, and against other settings, as with a CodeSize that
// exceeds the flash.
TEST_F(EmuCliTest, SetChecksKeyAndValue) {
  ASSERT_EQ(Emu({"init", Bench(), "--fast"}).status, 0);
  EXPECT_EQ(Emu({"set", Bench(), "0", "Serial", "00112233AABB"}).status, 0);
  // The word "bench" in place of a hub number sets a key of the bench as a whole.
  EXPECT_EQ(Emu({"set", Bench(), "bench", "EraseMs", "10"}).status, 0);
  EmuRun r = Emu({"set", Bench(), "0", "Speed", "5"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Speed must be"), std::string::npos);
  r = Emu({"set", Bench(), "0", "CodeSize", "0x100000"});
  EXPECT_EQ(r.status, 1) << "larger than the flash";
  // The serial is shown in lower case whatever case it was given in, and the refused settings
  // after it have not disturbed it.
  EXPECT_NE(Emu({"show", Bench()}).out.find("serial 00112233aabb"), std::string::npos);
}

TEST_F(EmuCliTest, UsageErrorsAndBrokenBenchesAreReportedNotCrashed) {
  // No bench exists yet, and still these runs give 2 and not 1: the arguments are checked before
  // the folder is looked at.
  EXPECT_EQ(Emu({}).status, 2);
  EXPECT_EQ(Emu({"frobnicate", Bench(), "0"}).status, 2);
  EXPECT_EQ(Emu({"plug", Bench()}).status, 2);
  EXPECT_EQ(Emu({"plug", Bench(), "zero"}).status, 2);
  EXPECT_EQ(Emu({"load", Bench(), "0", "rom", "x"}).status, 2);
  EXPECT_EQ(Emu({"fault", Bench(), "0", "ReadFlash2"}).status, 2);
  EXPECT_EQ(Emu({"init", Bench(), "--hubs", "128"}).status, 2);
  // Also shows that the refused init with 128 hubs left no bench behind.
  EmuRun r = Emu({"show", Bench()});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("no bench folder"), std::string::npos) << r.err;

  ASSERT_EQ(Emu({"init", Bench(), "--fast"}).status, 0);
  {
    // Appends to a valid file, so the error can only come from the added line.
    std::ofstream f(Bench() + "/bench.ini", std::ios::app);
    f << "[Hub 0\n";
  }
  r = Emu({"show", Bench()});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("section header without ']'"), std::string::npos) << r.err;
  // The arguments are well formed, so this is a failure with status 1, not a usage error.
  EXPECT_EQ(Emu({"plug", Bench(), "3"}).status, 1);
}

// A capture that cannot be replayed leaves the folder as it was and says why.
TEST_F(EmuCliTest, ReplayRefusesWhatItCannotReplay) {
  // The stream is a temporary that is destroyed at the end of its statement. The file is therefore
  // complete when the path is returned, and the call can stand inside an argument list.
  const auto write = [&](const std::string& name, const std::string& text) {
    std::ofstream(File(name)) << text;
    return File(name);
  };
  const std::string header = "# QsHubLib capture, format 1\n";
  // Ordered by how far the replay gets: arguments, reading the file, its format line, its body,
  // and last a valid capture in which no hub was ever opened.
  const struct {
    std::vector<std::string> args;
    int status;
    const char* said;
  } cases[] = {
      {{"replay", Bench()}, 2, "replay takes DIR CAPTURE"},
      {{"replay", Bench(), File("missing")}, 1, "cannot read"},
      {{"replay", Bench(), write("other", "hello\n")}, 1, "not a capture"},
      {{"replay", Bench(), write("bad", header + "@0 #1 close -> ok\n")}, 1, "capture line 2"},
      {{"replay", Bench(), write("none", header + "@0 open 0 -> none\n")}, 1, "no hub that was"},
  };
  for (const auto& c : cases) {
    const EmuRun r = Emu(c.args);
    EXPECT_EQ(r.status, c.status) << c.said;
    EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
  }
  // None of the refused runs may have started a bench.
  EXPECT_FALSE(std::ifstream(Bench() + "/bench.ini").good());

  ASSERT_EQ(Emu({"init", Bench(), "--fast"}).status, 0);
  // A hub no bench can serve is refused before the bench that is there gives way to it.
  const std::string made = Emu({"show", Bench()}).out;
  // The capture has to be checked before --force replaces anything; otherwise a bad capture would
  // cost the user the existing bench.
  for (const char* speed : {"0", "4"}) {
    const EmuRun r = Emu({"replay", Bench(),
                          write("speed", header + "@0 open 0 -> #1 2C7E:0620 speed " + speed +
                                             " location 1 4 \"hub\"\n"),
                          "--force"});
    EXPECT_EQ(r.status, 1) << speed;
    EXPECT_NE(r.err.find("capture line 2: an open that succeeded"), std::string::npos) << r.err;
    // Compares the complete listing, so a change to any shown part of the old bench is noticed.
    EXPECT_EQ(Emu({"show", Bench()}).out, made) << speed;
  }
  const std::string capture =
      write("one", header + "@0 open 0 -> #1 2C7E:0620 speed 2 location 1 4 \"hub\"\n");
  // The capture is good this time, so only the existing bench stands in the way.
  EmuRun r = Emu({"replay", Bench(), capture});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("exists already"), std::string::npos) << r.err;
  r = Emu({"replay", Bench(), capture, "--force"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string shown = Emu({"show", Bench()}).out;
  EXPECT_NE(shown.find("PID 0x0620 speed 2 location 1 4"), std::string::npos) << shown;
  // The capture holds an open and no transfers, so the new bench has answered none.
  EXPECT_NE(shown.find("replays replay.capture: 0 requests answered"), std::string::npos) << shown;
}

}  // namespace
}  // namespace qshub::test
