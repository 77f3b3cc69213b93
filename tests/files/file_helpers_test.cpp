/*
 * Checks the file helpers against real files in a scratch folder made for each test: binary and
 * hex dumps, length, reading, path resolving and folder creation. Most helpers answer 1 or 0, and
 * those that take a path rewrite the caller's string, so the tests look at both the result and the
 * string. Parameterized tests run one body over a table of cases. Two things are shared by the
 * whole process and must be put back after use: the current folder, changed by InFolder, and the
 * message box presenter, which records into g_lastMessage.
 */
#include "files/file_helpers.h"

#include <limits.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/system.h"
#include "tests/support/temp_folder.h"

namespace {

using testing_support::TempFolder;

// The values run 1, 8, 15 and so on, modulo 256. Since 7 is odd they repeat only after 256 bytes,
// so data read from a slightly wrong offset does not match.
std::vector<uint8_t> Counting(size_t n) {
  std::vector<uint8_t> bytes(n);
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 1);
  return bytes;
}

// Runs the test in the scratch folder as current folder and goes back after.
class InFolder {
 public:
  // The old folder must be read before chdir replaces it. If getcwd fails, previous_ stays empty
  // and the destructor makes no attempt to go back. A failed chdir shows only in ok(), so a test
  // has to assert that before it uses relative paths.
  explicit InFolder(const std::string& folder) {
    char buffer[PATH_MAX];
    if (getcwd(buffer, sizeof buffer) != nullptr) previous_ = buffer;
    ok_ = chdir(folder.c_str()) == 0;
  }
  // Tests declare InFolder after the TempFolder, so this runs first and the process has left the
  // scratch folder by the time the TempFolder object is destroyed.
  ~InFolder() {
    if (!previous_.empty() && chdir(previous_.c_str()) != 0) ADD_FAILURE() << "chdir back failed";
  }
  bool ok() const { return ok_; }

 private:
  std::string previous_;
  bool ok_ = false;
};

TEST(GetModuleDir, IsTheFolderOfTheRunningProgramWithATrailingSlash) {
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  // The + 1 keeps the slash: for "/a/b/test" the last one is at 4, and the first 5 characters are
  // "/a/b/".
  EXPECT_EQ(GetModuleDir(), self.substr(0, self.rfind('/') + 1));
}

struct HexCase {
  size_t length;
  std::string expected;
};

class HexTextTest : public ::testing::TestWithParam<HexCase> {};

// The three-byte case has mixed values to show capitals and the leading zero in "0A". Longer cases
// are filled with 0xAB, except that byte 16 is 0x05, which marks where the second line has to
// begin.
TEST_P(HexTextTest, SixteenBytesALineSeparatedByCrLfWithoutAFinalLineEnd) {
  TempFolder folder;
  std::vector<uint8_t> bytes = {0x0A, 0xFF, 0x10};
  if (GetParam().length != 3) bytes = std::vector<uint8_t>(GetParam().length, 0xAB);
  if (GetParam().length > 16) bytes[16] = 0x05;
  ASSERT_EQ(
      WriteHexTextFile(folder / "dump.txt", bytes.data(), static_cast<uint32_t>(bytes.size())), 1);
  EXPECT_EQ(folder.ReadText("dump.txt"), GetParam().expected);
}

std::string Repeat(const std::string& text, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += text;
  return out;
}

// Every byte becomes two digits and a space, also at the end of a line. The line break comes
// before a further line and not after a full one: 16 bytes have none, 17 have one, and 33 have two
// with a single byte on the third line.
INSTANTIATE_TEST_SUITE_P(Lengths, HexTextTest,
                         ::testing::Values(HexCase{3, "0A FF 10 "}, HexCase{16, Repeat("AB ", 16)},
                                           HexCase{17, Repeat("AB ", 16) + "\r\n05 "},
                                           HexCase{33, Repeat("AB ", 16) + "\r\n05 " +
                                                           Repeat("AB ", 15) + "\r\nAB "}));

// Both writers share one signature, so the loop holds them to the same rules. Arguments must be
// checked before the file is opened, or an empty "a" would be left behind. A missing parent folder
// is a failure too; the writers do not create it.
TEST(DumpFiles, RefuseEmptyArgumentsAndCreateNothing) {
  TempFolder folder;
  const uint8_t byte = 1;
  for (auto* write : {&WriteBinFile, &WriteHexTextFile}) {
    EXPECT_EQ(write("", &byte, 1), 0);
    EXPECT_EQ(write(folder / "a", nullptr, 1), 0);
    EXPECT_EQ(write(folder / "a", &byte, 0), 0);
    EXPECT_EQ(write(folder / "missing/a", &byte, 1), 0);
  }
  EXPECT_FALSE(folder.Exists("a"));
}

// The whole file is compared, so any of the 100 old bytes left behind the 10 new ones would fail
// the test.
TEST(DumpFiles, BinFileTruncatesAnOlderLongerFile) {
  TempFolder folder;
  folder.WriteText("fw.bin", std::string(100, 'z'));
  const auto bytes = Counting(10);
  ASSERT_EQ(WriteBinFile(folder / "fw.bin", bytes.data(), 10), 1);
  EXPECT_EQ(folder.ReadText("fw.bin"), std::string(bytes.begin(), bytes.end()));
}

// A missing file, an empty name and a folder all give 0, so a caller cannot tell them from an
// empty file by the length alone.
TEST(GetFileLength, IsTheSizeOrZero) {
  TempFolder folder;
  folder.WriteText("f.bin", std::string(1234, 'x'));
  EXPECT_EQ(GetFileLength(folder / "f.bin"), 1234u);
  EXPECT_EQ(GetFileLength(folder / "none.bin"), 0u);
  EXPECT_EQ(GetFileLength(""), 0u);
  EXPECT_EQ(GetFileLength(folder.path()), 0u);
}

// A read succeeds only if the file holds at least the wanted number of bytes: 99 for 100 fails,
// 200 for 100 gives the first 100.
struct ReadCase {
  size_t fileSize;
  uint32_t wanted;
  int result;
};

class ReadFileDataTest : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadFileDataTest, ReadsExactlyTheFirstBytesOrFails) {
  TempFolder folder;
  const auto bytes = Counting(GetParam().fileSize);
  folder.WriteText("f.bin", std::string(bytes.begin(), bytes.end()));
  // One guard byte past the requested length shows that no read runs over.
  std::vector<uint8_t> buffer(GetParam().wanted + 1u, 0xEE);
  EXPECT_EQ(ReadFileData(folder / "f.bin", buffer.data(), GetParam().wanted), GetParam().result);
  // The contents are compared only after a success. A short file has fewer than wanted bytes, so
  // begin() + wanted would point past its end.
  if (GetParam().result == 1) {
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.begin() + GetParam().wanted, buffer.begin()));
  }
  // The guard must survive failed reads as well, so this stands outside the condition.
  EXPECT_EQ(buffer.back(), 0xEE);
}

INSTANTIATE_TEST_SUITE_P(Sizes, ReadFileDataTest,
                         ::testing::Values(ReadCase{99, 100, 0}, ReadCase{200, 100, 1},
                                           ReadCase{100, 100, 1}, ReadCase{0, 1, 0}));

TEST(ReadFileData, RefusesEmptyArguments) {
  TempFolder folder;
  folder.WriteText("f.bin", "abc");
  uint8_t buffer[4] = {};
  EXPECT_EQ(ReadFileData("", buffer, 1), 0);
  EXPECT_EQ(ReadFileData(folder / "f.bin", nullptr, 1), 0);
  EXPECT_EQ(ReadFileData(folder / "f.bin", buffer, 0), 0);
  EXPECT_EQ(ReadFileData(folder / "none", buffer, 1), 0);
}

// On success expected is completed with the scratch folder. On failure it is the string itself, in
// which backslashes have still become slashes, as "sub\\none.bin" shows.
struct ResolveCase {
  const char* input;
  int result;
  const char* expected;  // relative to the scratch folder when resolved
};

class ResolveTest : public ::testing::TestWithParam<ResolveCase> {};

TEST_P(ResolveTest, FindsTheFirstMatchRelativeToTheCurrentFolder) {
  TempFolder folder;
  folder.WriteText("fw.bin", "1");
  folder.WriteText("B.bin", "2");
  folder.WriteText("c.BIN", "3");
  ASSERT_TRUE(std::filesystem::create_directory(folder / "sub"));
  ASSERT_TRUE(std::filesystem::create_directory(folder / "a.bin"));
  folder.WriteText("sub/x.bin", "4");
  // The helper gets relative input, so the process has to stand in the scratch folder while it
  // runs.
  InFolder here(folder.path());
  ASSERT_TRUE(here.ok());

  std::string path = GetParam().input;
  EXPECT_EQ(ResolveExistingFile(path), GetParam().result);
  if (GetParam().result == 1) {
    EXPECT_EQ(path, folder / GetParam().expected);
  } else {
    EXPECT_EQ(path, GetParam().expected);
  }
}

// Matching ignores case, so "b*.bin" finds B.bin. A pattern is settled by its first match alone:
// "?.bin" meets the folder a.bin first and fails, although B.bin would fit. Square brackets form
// no set, since "[bc]*.bin" finds neither B.bin nor c.BIN.
INSTANTIATE_TEST_SUITE_P(
    Paths, ResolveTest,
    ::testing::Values(ResolveCase{"fw.bin", 1, "fw.bin"}, ResolveCase{"FW.BIN", 1, "fw.bin"},
                      ResolveCase{"sub\\x.bin", 1, "sub/x.bin"},
                      ResolveCase{"./sub/../fw.bin", 1, "fw.bin"},
                      // The first match in name order is a folder: no file.
                      ResolveCase{"*.bin", 0, "*.bin"}, ResolveCase{"[bc]*.bin", 0, "[bc]*.bin"},
                      ResolveCase{"?.bin", 0, "?.bin"}, ResolveCase{"b*.bin", 1, "B.bin"},
                      ResolveCase{"sub", 0, "sub"}, ResolveCase{"none.bin", 0, "none.bin"},
                      ResolveCase{"sub\\none.bin", 0, "sub/none.bin"}, ResolveCase{".", 0, "."},
                      ResolveCase{"..", 0, ".."}, ResolveCase{"", 0, ""}));

TEST(ResolveExistingFile, AcceptsAnAbsolutePath) {
  TempFolder folder;
  folder.WriteText("fw.bin", "1");
  // Wildcards and the ignored case also work behind an absolute folder, and the result carries the
  // name as it is on disk.
  std::string path = folder / "F*.bin";
  EXPECT_EQ(ResolveExistingFile(path), 1);
  EXPECT_EQ(path, folder / "fw.bin");
}

struct AbsoluteCase {
  const char* input;
  bool prefixed;
  const char* expected;
};

class MakeAbsolutePathTest : public ::testing::TestWithParam<AbsoluteCase> {};

// Relative paths are completed with the program's folder, not the current one. Backslashes count
// as slashes, so "\\fw\\hub.bin" is already absolute and gets no prefix, while an empty path
// becomes the program folder itself.
TEST_P(MakeAbsolutePathTest, PutsTheProgramFolderBeforeRelativePaths) {
  std::string path = GetParam().input;
  EXPECT_EQ(MakeAbsolutePath(path), 1);
  EXPECT_EQ(path, (GetParam().prefixed ? GetModuleDir() : std::string()) + GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, MakeAbsolutePathTest,
    ::testing::Values(AbsoluteCase{"fw\\hub.bin", true, "fw/hub.bin"},
                      AbsoluteCase{"hub.bin", true, "hub.bin"}, AbsoluteCase{"", true, ""},
                      AbsoluteCase{"/fw/hub.bin", false, "/fw/hub.bin"},
                      AbsoluteCase{"\\fw\\hub.bin", false, "/fw/hub.bin"},
                      AbsoluteCase{"//server/share/a.bin", false, "//server/share/a.bin"}));

// Holds the text of the latest message box. SetUp empties it, so an empty string at the end of a
// test means that none was shown.
std::string g_lastMessage;
void RecordMessage(const std::string& text) {
  g_lastMessage = text;
}

class CreateDirectoryPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_lastMessage.clear();
    platform::SetMessageBoxPresenter(&RecordMessage);
  }
  // The presenter outlives the test, so the recorder is taken out again before other tests run.
  void TearDown() override { platform::SetMessageBoxPresenter(nullptr); }
  TempFolder folder_;
};

// The part after the last separator is taken as a file name: a and a/b are created, c.bin is not.
// The mixed separators come back as slashes.
TEST_F(CreateDirectoryPathTest, CreatesEveryMissingFolderButNeverTheFileName) {
  std::string path = folder_ / "a\\b/c.bin";
  EXPECT_EQ(CreateDirectoryPath(path), 1);
  EXPECT_EQ(path, folder_ / "a/b/c.bin");
  EXPECT_TRUE(std::filesystem::is_directory(folder_ / "a/b"));
  EXPECT_FALSE(folder_.Exists("a/b/c.bin"));
  EXPECT_EQ(g_lastMessage, "");
}

TEST_F(CreateDirectoryPathTest, RelativePathIsCompletedWithTheCurrentFolder) {
  InFolder here(folder_.path());
  ASSERT_TRUE(here.ok());
  std::string path = "out/dump.txt";
  EXPECT_EQ(CreateDirectoryPath(path), 1);
  // The expected path is built from the current folder as the system reports it, which can be
  // spelled differently from folder_ when a symbolic link is involved.
  const std::string cwd = std::filesystem::current_path().string();
  EXPECT_EQ(path, cwd + "/out/dump.txt");
  EXPECT_TRUE(std::filesystem::is_directory(folder_ / "out"));
}

TEST_F(CreateDirectoryPathTest, AFileInTheWayFailsWithAMessageBox) {
  folder_.WriteText("file.txt", "x");
  std::string path = folder_ / "file.txt/inner/c.bin";
  EXPECT_EQ(CreateDirectoryPath(path), 0);
  // The message names the folder at which creation stopped, with a trailing slash, and not the
  // full path asked for.
  EXPECT_EQ(g_lastMessage, "Create Directory (" + (folder_ / "file.txt") + "/) : Failed !");
  EXPECT_FALSE(folder_.Exists("file.txt/inner"));
}

TEST_F(CreateDirectoryPathTest, ExistingFoldersAndAPlainFileNameNeedNothing) {
  std::string path = folder_ / "c.bin";
  EXPECT_EQ(CreateDirectoryPath(path), 1);
  EXPECT_FALSE(folder_.Exists("c.bin"));
  EXPECT_EQ(g_lastMessage, "");
}

}  // namespace
