/*
 * Exercises console output through two different sinks. The plain tests capture standard output as
 * a file and compare the bytes ConsoleWrite leaves there, while the terminal tests put a
 * pseudo-terminal in its place and compare the escape sequences. The writer remembers where the
 * current line stands from one call to the next, so the order of calls inside a test is part of
 * what is tested. A terminal test creates its TerminalCapture before the first write and calls
 * Finish to get standard output back and collect the bytes.
 */
#include "console/console_write.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/capture_stdout.h"

namespace {

using testing_support::CaptureStdout;

struct Call {
  std::string text;
  bool overwrite;
  int colour;
};

// Standard output is a file here, so the plain form is expected whatever the
// environment says about colours.
class ConsoleWriteTest : public ::testing::Test {
 protected:
  // The handle is a global shared by all console tests; -1 means there is no console, and then
  // ConsoleWrite writes nothing. Putting -1 back keeps one test's setting from reaching the next.
  void SetUp() override { g_hConsoleOut = 1; }
  void TearDown() override { g_hConsoleOut = -1; }
};

struct PlainCase {
  const char* name;
  std::vector<Call> calls;
  std::string expected;
};

class ConsolePlainTest : public ConsoleWriteTest,
                         public ::testing::WithParamInterface<PlainCase> {};

// All calls of a case run inside one capture, because the result depends on what came before.
// "…20%." has no line end and gets a "\n", while "…100%.\r\n" already ends its line and gets
// nothing added.
TEST_P(ConsolePlainTest, WritesPlainTextAndGivesEachInPlaceLineALineOfItsOwn) {
  const std::string out = CaptureStdout([] {
    for (const Call& call : GetParam().calls) ConsoleWrite(call.text, call.overwrite, call.colour);
  });
  EXPECT_EQ(out, GetParam().expected);
}

// The case names become part of the test names, so they must be unique and use only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Forms, ConsolePlainTest,
    ::testing::Values(PlainCase{"banner_keeps_its_bytes",
                                {{"\r\nQuelvane Ambrevo tool, [version 1.29]\r\n", false, 0}},
                                "\r\nQuelvane Ambrevo tool, [version 1.29]\r\n"},
                      PlainCase{"colours_write_no_escapes",
                                {{"fail ", false, 1}, {"pass ", false, 2}, {"info", false, 3}},
                                "fail pass info"},
                      PlainCase{
                          "progress_lines_stack_up",
                          {{"Update flash code\r\n", false, 3},
                           {"Update flash code complete 20%.", true, 3},
                           {"Update flash code complete 55%.", true, 3},
                           {"Update flash code complete 100%.\r\n", true, 3},
                           {"Firmware Update Succeed.\n", false, 2}},
                          "Update flash code\r\nUpdate flash code complete 20%.\n"
                          "Update flash code complete 55%.\nUpdate flash code complete 100%.\r\n"
                          "Firmware Update Succeed.\n"},
                      PlainCase{"empty_in_place_line_is_an_empty_line", {{"", true, 0}}, "\n"}),
    [](const ::testing::TestParamInfo<PlainCase>& info) { return std::string(info.param.name); });

TEST_F(ConsoleWriteTest, NoConsoleWritesNothingAndReturnsZero) {
  g_hConsoleOut = -1;
  // Starts at -1 so that the 0 checked below can only come from the call.
  int written = -1;
  const std::string out = CaptureStdout([&] { written = ConsoleWrite("lost", false, 2); });
  EXPECT_EQ(out, "");
  EXPECT_EQ(written, 0);
}

// The result counts characters, not bytes: C3 A9 is one UTF-8 character, so the six bytes of the
// accented word count as 5. The line end that the plain form adds after "50%" is not counted
// either, which leaves 3.
TEST_F(ConsoleWriteTest, ReturnsTheCharactersOfTheText) {
  int ascii = 0, accented = 0, inPlace = 0;
  CaptureStdout([&] {
    ascii = ConsoleWrite("hello", false, 0);
    accented = ConsoleWrite("h\xC3\xA9llo", false, 3);
    inPlace = ConsoleWrite("50%", true, 3);
  });
  EXPECT_EQ(ascii, 5);
  EXPECT_EQ(accented, 5);
  EXPECT_EQ(inPlace, 3);
}

// A pseudo-terminal in raw mode stands in for the operator's terminal, so
// that the escape form is seen byte for byte.
class TerminalCapture {
 public:
  // Each early return leaves ok_ false with standard output still untouched, so a test checks ok()
  // before it writes anything.
  TerminalCapture() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
    const int slave = open(ptsname(master_), O_RDWR | O_NOCTTY);
    if (slave < 0) return;
    termios mode{};
    tcgetattr(slave, &mode);
    // Raw mode switches off output processing; otherwise the terminal would turn each "\n" into
    // "\r\n" and the byte comparison would fail.
    cfmakeraw(&mode);
    tcsetattr(slave, TCSANOW, &mode);
    savedStdout_ = dup(STDOUT_FILENO);
    dup2(slave, STDOUT_FILENO);
    // Standard output now refers to the same terminal, so this descriptor is no longer needed.
    close(slave);
    const char* noColor = std::getenv("NO_COLOR");
    // The value is copied before unsetenv, since the pointer from getenv need not stay valid after
    // the environment changes.
    if (noColor != nullptr) savedNoColor_ = noColor, hadNoColor_ = true;
    unsetenv("NO_COLOR");
    ok_ = true;
  }

  // Restoring here as well covers a test that leaves early through a failed ASSERT and never
  // reaches Finish.
  ~TerminalCapture() {
    Restore();
    if (master_ >= 0) close(master_);
  }

  bool ok() const { return ok_; }

  // Gives standard output back and reads what the terminal received.
  std::string Finish(size_t expectedSize) {
    // Comes first so that whatever the test framework prints from here on goes to the real
    // standard output.
    Restore();
    std::string out;
    char buffer[4096];
    // The bytes may arrive in several pieces, so reading goes on until enough are there. Surplus
    // bytes of the last piece are kept and show up as a mismatch.
    while (out.size() < expectedSize) {
      pollfd p{master_, POLLIN, 0};
      // Output that is too short ends in a failed comparison after ten seconds without data
      // instead of a hang.
      if (poll(&p, 1, 10000) <= 0) break;
      const ssize_t n = read(master_, buffer, sizeof buffer);
      if (n <= 0) break;
      out.append(buffer, static_cast<size_t>(n));
    }
    return out;
  }

 private:
  // Runs from both Finish and the destructor; the -1 and the cleared flag turn the second run into
  // a no-op.
  void Restore() {
    if (savedStdout_ >= 0) {
      dup2(savedStdout_, STDOUT_FILENO);
      close(savedStdout_);
      savedStdout_ = -1;
    }
    if (hadNoColor_) setenv("NO_COLOR", savedNoColor_.c_str(), 1);
    hadNoColor_ = false;
  }

  int master_ = -1;
  int savedStdout_ = -1;
  bool ok_ = false;
  // Kept apart from the value so that a NO_COLOR set to an empty string is put back as set, not as
  // missing.
  bool hadNoColor_ = false;
  std::string savedNoColor_;
};

// "Update: " is 8 characters long, so an in-place line goes back to column 0, moves 8 to the right
// and clears the rest before the text. The newline in " done\n" ends that line, so "20%" starts at
// column 0 and has no move.
TEST_F(ConsoleWriteTest, OnATerminalColoursAreResetAndInPlaceLinesReturnToTheirStart) {
  TerminalCapture terminal;
  ASSERT_TRUE(terminal.ok());
  // Gives the writer a known line start whatever earlier tests wrote; the newline is therefore
  // part of the expected bytes.
  ConsoleWrite("\n", false, 0);
  ConsoleWrite("Update: ", false, 0);
  ConsoleWrite("100%", true, 3);
  ConsoleWrite("55%", true, 3);  // shorter: the old line is blanked first
  ConsoleWrite(" done\n", false, 2);
  ConsoleWrite("20%", true, 9);  // unknown colour: colours untouched
  const std::string expected =
      "\nUpdate: "
      "\r\x1b[8C\x1b[K\x1b[96m100%\x1b[0m"
      "\r\x1b[8C\x1b[K\x1b[96m55%\x1b[0m"
      "\x1b[92m done\n\x1b[0m"
      "\r\x1b[K20%";
  EXPECT_EQ(terminal.Finish(expected.size()), expected);
}

// Of the three ConsoleFinishLine calls only the one after "90%" writes "\r\n". The first finds the
// line start and the last finds the line already ended.
TEST_F(ConsoleWriteTest, FinishingALineEndsAnInPlaceLineOnlyWhenOneIsOpen) {
  TerminalCapture terminal;
  ASSERT_TRUE(terminal.ok());
  ConsoleWrite("\n", false, 0);
  ConsoleFinishLine();  // at the start of a line: nothing
  ConsoleWrite("90%", true, 0);
  ConsoleFinishLine();
  ConsoleFinishLine();
  const std::string expected = "\n\r\x1b[K90%\r\n";
  EXPECT_EQ(terminal.Finish(expected.size()), expected);
}

TEST_F(ConsoleWriteTest, NoColorTurnsATerminalIntoPlainOutput) {
  TerminalCapture terminal;
  ASSERT_TRUE(terminal.ok());
  // Has to follow the TerminalCapture, whose constructor removes the variable. Finish later puts
  // back the value the environment had before.
  setenv("NO_COLOR", "1", 1);
  ConsoleWrite("\n", false, 0);
  ConsoleWrite("10%", true, 3);
  ConsoleWrite("ok", false, 2);
  unsetenv("NO_COLOR");
  const std::string expected = "\n10%\nok";
  EXPECT_EQ(terminal.Finish(expected.size()), expected);
}

}  // namespace
