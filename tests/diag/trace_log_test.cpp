/*
 * Checks the trace log byte by byte: its file name, the byte-order mark, the category mask, the
 * line format, the cut at 511 UTF-16 units and the behaviour with several threads. The fixture
 * installs a clock with a fixed date and tick, so names and line prefixes can be written down in
 * advance. A test opens the log in a temporary folder, writes through TraceScope and TraceLine,
 * then reads the file back and mostly compares it as UTF-8 through DecodeLog. The log and the
 * clock are shared by the whole process, so TearDown has to put both back after each test.
 */
#include "diag/trace_log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/system.h"
#include "tests/support/temp_folder.h"

namespace {

using testing_support::TempFolder;

// Virtual time: a fixed local time (so the time-stamped name is known) and a
// tick the test sets.
class FixedClock : public platform::Clock {
 public:
  uint32_t TickMs() override { return tick.load(); }
  // Returns at once and leaves the tick alone, so time moves only when a test sets it.
  void SleepMs(uint32_t) override {}
  platform::LocalTime Now() override {
    platform::LocalTime t;
    t.year = 2024, t.month = 1, t.day = 31, t.hour = 9, t.minute = 30, t.second = 5;
    return t;
  }
  // Atomic because code on several threads may read it through TickMs. Me() expects the starting
  // value 987, so a test that sets another tick has to build its own prefix.
  std::atomic<uint32_t> tick{987};
};

// The date and time of FixedClock::Now run together: 2024-01-31 09:30:05 gives 20240131093005.
// Change both together.
constexpr char kStampedName[] = "Ambrevo_20240131093005.log";

// UTF-16LE file contents back to UTF-8, after checking the byte-order mark.
std::string DecodeLog(const std::string& bytes) {
  // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in a
  // function that returns a string. The early return below then keeps short input out of the
  // decoding.
  EXPECT_GE(bytes.size(), 2u);
  if (bytes.size() < 2) return std::string();
  EXPECT_EQ(bytes.substr(0, 2), std::string("\xFF\xFE"));
  EXPECT_EQ(bytes.size() % 2, 0u);
  std::string text;
  for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
    uint32_t cp = static_cast<uint8_t>(bytes[i]) | (static_cast<uint8_t>(bytes[i + 1]) << 8);
    // A high surrogate is joined with the unit after it: D83D DD0C gives 0x10000 + (0x3D << 10) +
    // 0x10C = 0x1F50C. With no unit left after it, it falls through to the three-byte branch
    // instead of reading past the end.
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 3 < bytes.size()) {
      const uint32_t low =
          static_cast<uint8_t>(bytes[i + 2]) | (static_cast<uint8_t>(bytes[i + 3]) << 8);
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
      // Skips the low surrogate; the loop's own step skips the high one.
      i += 2;
    }
    if (cp < 0x80) {
      text += static_cast<char>(cp);
    } else if (cp < 0x800) {
      text += static_cast<char>(0xC0 | (cp >> 6));
      text += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      text += static_cast<char>(0xE0 | (cp >> 12));
      text += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      text += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      text += static_cast<char>(0xF0 | (cp >> 18));
      text += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      text += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      text += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  return text;
}

// Thread 0x1A2B at tick 987 gives "(1A2B-987):". The longest result, eight hex digits and an
// eleven-character tick, takes 23 characters and fits the buffer.
std::string Prefix(uint32_t thread, int32_t tick) {
  char text[40];
  std::snprintf(text, sizeof text, "(%X-%d):", thread, tick);
  return text;
}

// The names come in whatever order the directory gives them, so compare the result directly only
// where at most one file is expected.
std::vector<std::string> FilesIn(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  return names;
}

class TraceLogTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::SetClock(&clock_); }
  // Runs after the test body, so scopes declared there have already written their EXIT lines. The
  // clock is taken out last but before clock_ is destroyed with the fixture; otherwise the
  // platform code would keep a pointer to a dead object.
  void TearDown() override {
    CloseTraceLog();
    g_nLogCategory = 0;
    platform::SetClock(nullptr);
  }

  // Holds only for lines written by the calling thread while the tick is still 987.
  std::string Me() const { return Prefix(platform::CurrentThreadId(), 987); }

  FixedClock clock_;
  TempFolder folder_;
};

struct NameCase {
  int32_t category;
  const char* fileName;
};

class TraceLogNameTest : public TraceLogTest, public ::testing::WithParamInterface<NameCase> {};

TEST_P(TraceLogNameTest, FileNameCarriesTheStampOnlyForANonZeroCategoryAndHoldsTheMark) {
  EXPECT_TRUE(OpenTraceLogAt(folder_.path(), GetParam().category));
  CloseTraceLog();
  // Comparing the whole listing also shows that no second file was made under the other name.
  EXPECT_EQ(FilesIn(folder_.path()), std::vector<std::string>{GetParam().fileName});
  EXPECT_EQ(folder_.ReadText(GetParam().fileName), std::string("\xFF\xFE"));
}

// Category 4 selects neither of the scopes used in the mask test below, yet its file is stamped:
// the name depends only on the category not being zero.
INSTANTIATE_TEST_SUITE_P(Categories, TraceLogNameTest,
                         ::testing::Values(NameCase{0, "Ambrevo.log"}, NameCase{1, kStampedName},
                                           NameCase{2, kStampedName}, NameCase{4, kStampedName}));

struct MaskCase {
  int32_t category;
  bool frontEnd;
  bool device;
};

class TraceLogMaskTest : public TraceLogTest, public ::testing::WithParamInterface<MaskCase> {};

TEST_P(TraceLogMaskTest, WritesTheScopesWhoseCategorySharesABitWithTheMask) {
  const MaskCase c = GetParam();
  ASSERT_TRUE(OpenTraceLogAt(folder_.path(), c.category));
  {
    // The inner block ends the scope before CloseTraceLog, because its destructor writes the EXIT
    // line and nothing is written once the log is closed.
    TraceScope scope("CParseArg::Parse_Arg", kTraceFrontEnd);
    TraceLine(scope, "Cmd Line: %s\n", "-w x.bin");
  }
  {
    TraceScope scope("CMpFlow2::MP_UpdateFlash", kTraceDevice);
    TraceLine(scope, "Print Complete\n");
  }
  CloseTraceLog();

  std::string expected;
  if (c.frontEnd) {
    expected += Me() + "CParseArg::Parse_Arg:> START --->>>\r\n";
    expected += Me() + "CParseArg::Parse_Arg:> Cmd Line: -w x.bin\r\n";
    expected += Me() + "CParseArg::Parse_Arg:> EXIT <<<---\r\n";
  }
  if (c.device) {
    expected += Me() + "CMpFlow2::MP_UpdateFlash:> START --->>>\r\n";
    expected += Me() + "CMpFlow2::MP_UpdateFlash:> Print Complete\r\n";
    expected += Me() + "CMpFlow2::MP_UpdateFlash:> EXIT <<<---\r\n";
  }
  const std::string name = c.category == 0 ? "Ambrevo.log" : kStampedName;
  EXPECT_EQ(DecodeLog(folder_.ReadText(name)), expected);
}

// The front-end scope answers to bit 1 and the device scope to bit 2, so mask 3 writes both, while
// 0 and 4 write neither and leave only the mark.
INSTANTIATE_TEST_SUITE_P(Categories, TraceLogMaskTest,
                         ::testing::Values(MaskCase{0, false, false}, MaskCase{1, true, false},
                                           MaskCase{2, false, true}, MaskCase{3, true, true},
                                           MaskCase{4, false, false}));

TEST_F(TraceLogTest, LineIsUtf16LittleEndianWithThreadInUpperHexAndSignedTick) {
  clock_.tick = 0xFFFFFFFFu;  // a wrapped tick count prints as -1
  ASSERT_TRUE(OpenTraceLogAt(folder_.path(), 1));
  TraceScope scope("S::M", 1);
  scope.Exit();
  CloseTraceLog();

  char thread[16];
  std::snprintf(thread, sizeof thread, "%X", platform::CurrentThreadId());
  // The first dash separates thread and tick, the second is the minus sign of -1.
  std::string expectedText = std::string("(") + thread + "--1):S::M:> START --->>>\r\n" + "(" +
                             thread + "--1):S::M:> EXIT <<<---\r\n";
  std::string expectedBytes = "\xFF\xFE";
  // The expected text is all ASCII, so each unit is the character followed by a zero high byte.
  for (char c : expectedText) {
    expectedBytes += c;
    expectedBytes += '\0';
  }
  EXPECT_EQ(folder_.ReadText(kStampedName), expectedBytes);
}

TEST_F(TraceLogTest, MessageWithoutLineFeedRunsIntoTheNextLine) {
  ASSERT_TRUE(OpenTraceLogAt(folder_.path(), 1));
  TraceScope scope("S", 1);
  TraceLine(scope, "value %d", 5);
  TraceLine(scope, "%s", "next\n");
  scope.Exit();
  CloseTraceLog();
  const std::string text = DecodeLog(folder_.ReadText(kStampedName));
  // Each call writes its own prefix even in the middle of a line; the line end comes only from the
  // line feed in the message.
  EXPECT_NE(text.find(Me() + "S:> value 5" + Me() + "S:> next\r\n"), std::string::npos) << text;
}

TEST_F(TraceLogTest, ExitIsWrittenOnceAndAlsoWhenAnExceptionLeavesTheRoutine) {
  ASSERT_TRUE(OpenTraceLogAt(folder_.path(), 1));
  {
    TraceScope scope("Early", 1);
    // The destructor still runs at the closing brace and must not add a second EXIT line.
    scope.Exit();
  }
  try {
    TraceScope scope("Thrown", 1);
    throw std::runtime_error("unwinding");
  } catch (const std::runtime_error&) {
  }
  CloseTraceLog();
  EXPECT_EQ(DecodeLog(folder_.ReadText(kStampedName)),
            Me() + "Early:> START --->>>\r\n" + Me() + "Early:> EXIT <<<---\r\n" + Me() +
                "Thrown:> START --->>>\r\n" + Me() + "Thrown:> EXIT <<<---\r\n");
}

// A line holds at most 511 UTF-16 units; each case sizes its message relative
// to that limit.
struct CutCase {
  const char* name;
  int fillFromEnd;  // message units (LF included) = 511 - prefix - fillFromEnd
  bool lineFeed;
  // Units of the whole line as written, with the prefix and any CR LF included.
  size_t expectedUnits;
  bool endsWithCrLf;
};

class TraceLogCutTest : public TraceLogTest, public ::testing::WithParamInterface<CutCase> {};

TEST_P(TraceLogCutTest, LongLinesAreCutTo511UnitsAndAFullLineStillEndsWithCrLf) {
  const CutCase c = GetParam();
  ASSERT_TRUE(OpenTraceLogAt(folder_.path(), 1));
  const TraceScope line("S", 1);
  const std::string prefix = Me() + "S:> ";
  // With a 15-unit prefix and fillFromEnd 1 this gives 495: 494 times 'x' and the LF. The CR added
  // on writing brings the line to exactly 511. A negative fillFromEnd makes the message longer
  // than the line can hold.
  const int units = 511 - static_cast<int>(prefix.size()) - c.fillFromEnd;
  std::string message(static_cast<size_t>(units - (c.lineFeed ? 1 : 0)), 'x');
  if (c.lineFeed) message += '\n';
  // Measure only the line under test, not the scope's START line.
  const size_t before = folder_.ReadText(kStampedName).size();
  TraceLine(line, "%s", message.c_str());
  // Read while the log is still open, so the test relies on a line being in the file as soon as
  // TraceLine returns. The EXIT line of the scope comes later and is not measured.
  const std::string bytes = folder_.ReadText(kStampedName).substr(before);
  ASSERT_EQ(bytes.size(), 2 * c.expectedUnits);
  const std::string tail = bytes.substr(bytes.size() - 4);
  // The length 4 is given because the literal holds zero bytes, which would otherwise end the
  // string after the first character.
  EXPECT_EQ(tail == std::string("\r\0\n\0", 4), c.endsWithCrLf);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TraceLogCutTest,
    ::testing::Values(CutCase{"room for the carriage return", 1, true, 511, true},
                      CutCase{"full line ending with LF gives up one character", 0, true, 511,
                              true},
                      CutCase{"full line without LF", 0, false, 511, false},
                      CutCase{"longer than the buffer is cut", -200, false, 511, false},
                      CutCase{"longer with LF loses the LF in the cut", -200, true, 511, false}),
    [](const ::testing::TestParamInfo<CutCase>& info) {
      std::string name = info.param.name;
      for (char& ch : name) {
        // GoogleTest does not accept spaces in test names. The names must still differ after the
        // replacement.
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
      }
      return name;
    });

TEST_F(TraceLogTest, FullLineEndingInLineFeedDropsTheCharacterBeforeIt) {
  ASSERT_TRUE(OpenTraceLogAt(folder_.path(), 1));
  const TraceScope line("S", 1);
  const size_t before = folder_.ReadText(kStampedName).size();
  const std::string prefix = Me() + "S:> ";
  // Prefix, filler, 'y' and LF make exactly 511 units, leaving no room for the CR. The 'y' marks
  // the character that gives way, which the sizes checked in the table above cannot show.
  std::string message(511 - prefix.size() - 2, 'x');
  message += "y\n";
  TraceLine(line, "%s", message.c_str());
  // The slice starts after the START line and so has no mark; one is put in front because
  // DecodeLog expects it.
  const std::string text = DecodeLog("\xFF\xFE" + folder_.ReadText(kStampedName).substr(before));
  EXPECT_EQ(text, prefix + std::string(511 - prefix.size() - 2, 'x') + "\r\n");
}

TEST_F(TraceLogTest, NonAsciiTextIsWrittenAsUtf16AndSurrogatePairsAreNotSplitAtTheCut) {
  ASSERT_TRUE(OpenTraceLogAt(folder_.path(), 1));
  const TraceScope line("S", 1);
  const size_t before = folder_.ReadText(kStampedName).size();
  TraceLine(line, "caf\xC3\xA9 \xF0\x9F\x94\x8C\n");
  const std::string prefix = Me() + "S:> ";
  const std::string afterFirst = folder_.ReadText(kStampedName);
  EXPECT_EQ(DecodeLog("\xFF\xFE" + afterFirst.substr(before)),
            prefix + "caf\xC3\xA9 \xF0\x9F\x94\x8C\r\n");

  // A four-byte character whose pair would straddle unit 511 is left out whole.
  std::string message(511 - prefix.size() - 1, 'x');
  message += "\xF0\x9F\x94\x8C";
  TraceLine(line, "%s", message.c_str());
  const std::string second = folder_.ReadText(kStampedName).substr(afterFirst.size());
  EXPECT_EQ(second.size(), 2 * 510u);
  EXPECT_EQ(DecodeLog("\xFF\xFE" + second), prefix + std::string(511 - prefix.size() - 1, 'x'));

  // Malformed UTF-8 becomes U+FFFD instead of breaking the line.
  const size_t third = folder_.ReadText(kStampedName).size();
  // The literal is split because 'b' is a hex digit and would otherwise be read as part of the
  // \xFF escape.
  TraceLine(line,
            "a\xFF"
            "b\n");
  EXPECT_EQ(DecodeLog("\xFF\xFE" + folder_.ReadText(kStampedName).substr(third)),
            prefix +
                "a\xEF\xBF\xBD"
                "b\r\n");
}

TEST_F(TraceLogTest, ConcurrentThreadsNeverMixTheirLines) {
  ASSERT_TRUE(OpenTraceLogAt(folder_.path(), 3));
  constexpr int kThreads = 4;
  constexpr int kLines = 250;
  std::vector<std::thread> threads;
  // Sized before the threads start, so each thread fills its own element without a lock and
  // without the vector moving.
  std::vector<uint32_t> ids(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &ids] {
      ids[static_cast<size_t>(t)] = platform::CurrentThreadId();
      // Even threads write with category 1 and odd ones with 2; the log is opened with mask 3, so
      // it takes both.
      TraceScope scope(t % 2 == 0 ? "Front::End" : "Device::Op", t % 2 == 0 ? 1 : 2);
      for (int i = 0; i < kLines; ++i) TraceLine(scope, "thread %d line %d\n", t, i);
    });
  }
  for (auto& thread : threads) thread.join();
  CloseTraceLog();

  const std::string text = DecodeLog(folder_.ReadText(kStampedName));
  std::map<std::string, int> linesPerPrefix;
  size_t start = 0;
  int total = 0;
  while (start < text.size()) {
    const size_t end = text.find("\r\n", start);
    ASSERT_NE(end, std::string::npos);
    const std::string line = text.substr(start, end - start);
    const size_t close = line.find("):");
    ASSERT_NE(close, std::string::npos) << line;
    ++linesPerPrefix[line.substr(0, close + 2)];
    // The messages hold no parenthesis, so a second '(' can only be the prefix of another line
    // written into this one.
    EXPECT_EQ(line.find('(', 1), std::string::npos) << "mixed line: " << line;
    ++total;
    start = end + 2;
  }
  // Each thread writes its 250 lines plus START and EXIT, 4 * 252 = 1008 in all.
  EXPECT_EQ(total, kThreads * (kLines + 2));
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(linesPerPrefix[Prefix(ids[static_cast<size_t>(t)], 987)], kLines + 2);
  }
}

TEST_F(TraceLogTest, ReadOnlyLogOfAnEarlierRunIsMadeWritableAndOverwritten) {
  const std::string path = folder_ / "Ambrevo.log";
  folder_.WriteText("Ambrevo.log", "old run");
  ASSERT_EQ(chmod(path.c_str(), 0444), 0);
  // Category 0 gives the plain name, so this opens the very file just made read-only. It also
  // selects no scope, so only the mark is left in it.
  ASSERT_TRUE(OpenTraceLogAt(folder_.path(), 0));
  CloseTraceLog();
  EXPECT_EQ(folder_.Mode("Ambrevo.log") & S_IWUSR, static_cast<mode_t>(S_IWUSR));
  EXPECT_EQ(folder_.ReadText("Ambrevo.log"), std::string("\xFF\xFE"));
}

// An earlier run's log is started anew whatever it held; one that holds only the mark is the
// same file afterwards, and this run's lines follow the mark.
TEST_F(TraceLogTest, AnEarlierLogIsStartedAnewAndTheNewLinesFollowTheMark) {
  // The earlier contents are the mark alone, the mark with text after it, the mark with its bytes
  // swapped, half a mark, and an empty file. The fixed clock gives the same stamped name on every
  // pass, so the log really meets the file written here.
  for (const std::string& earlier :
       {std::string("\xFF\xFE"), std::string("\xFF\xFE(1-2):Old:> line\r\n", 21),
        std::string("\xFE\xFF"), std::string("\xFF"), std::string()}) {
    SCOPED_TRACE(testing::PrintToString(earlier));
    folder_.WriteText(kStampedName, earlier);
    ASSERT_TRUE(OpenTraceLogAt(folder_.path(), 1));
    TraceScope scope("New", 1);
    scope.Exit();
    CloseTraceLog();
    EXPECT_EQ(DecodeLog(folder_.ReadText(kStampedName)),
              Me() + "New:> START --->>>\r\n" + Me() + "New:> EXIT <<<---\r\n");
  }
}

TEST_F(TraceLogTest, FolderNamedDotLogIsRewrittenTooAndTheLogIsThenLostSilently) {
  const std::string programFolder = folder_ / "tools.logs/";
  ASSERT_TRUE(std::filesystem::create_directory(programFolder));
  // The time stamp goes in at ".log", and the folder's own name contains that too. The path then
  // leads into a folder that does not exist, so opening fails, and the trace calls that follow
  // must do nothing.
  EXPECT_FALSE(OpenTraceLogAt(programFolder, 1));
  TraceScope scope("S", 1);
  TraceLine(scope, "dropped\n");
  scope.Exit();
  CloseTraceLog();
  EXPECT_TRUE(FilesIn(programFolder).empty());
  EXPECT_FALSE(folder_.Exists("tools_20240131093005.logs"));
}

TEST_F(TraceLogTest, NothingIsWrittenAfterClose) {
  ASSERT_TRUE(OpenTraceLogAt(folder_.path(), 1));
  CloseTraceLog();
  // The scope is still alive when the file is read, so this checks that its START line was
  // dropped.
  TraceScope scope("Late", 1);
  EXPECT_EQ(folder_.ReadText(kStampedName), std::string("\xFF\xFE"));
}

}  // namespace
