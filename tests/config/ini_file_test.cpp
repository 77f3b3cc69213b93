/*
 * Checks the INI reader and writer from raw bytes to saved bytes. Text enters through a file in a
 * temporary folder or straight from memory, is examined through lookups and edits, and leaves as
 * the normal form: CRLF line ends, comments ahead of the entries of their section, and an empty
 * line after each section. Parsing stops at a line whose first byte is not accepted and prints
 * that byte as a number. Names resolve to the first match without ASCII case, while a repeated
 * header still adds a section of its own.
 */
#include "config/ini_file.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>

#include "tests/support/capture_stdout.h"
#include "tests/support/temp_folder.h"

namespace {

using namespace std::string_literals;
using testing_support::CaptureStdout;
using testing_support::TempFolder;

// One input file with everything a load and the save after it must show; result is the return
// value of Load.
struct LoadCase {
  const char* name;
  std::string file;
  bool result;
  std::string normalForm;  // what Save writes afterwards
  std::string printed;     // on standard output
};

class IniLoadTest : public ::testing::TestWithParam<LoadCase> {};

// Save goes to the path that was loaded, so the file read back at the end has replaced the input.
// It is saved even after a stopped load, and the normal form then shows exactly what was taken in
// before the stop.
TEST_P(IniLoadTest, ReadsLiterallyAndSavesInNormalForm) {
  const LoadCase& c = GetParam();
  TempFolder folder;
  folder.WriteText("t.ini", c.file);
  CIniFile ini(folder / "t.ini");
  bool result = false;
  const std::string printed = CaptureStdout([&] { result = ini.Load(); });
  EXPECT_EQ(result, c.result);
  EXPECT_EQ(printed, c.printed);
  // The table has no column for the stop flag: a row that expects printed text expects the flag as
  // well. A row such as only_comments_yield_no_section fails without a stop, so result alone could
  // not stand in for it.
  EXPECT_EQ(ini.LoadStoppedEarly(), !c.printed.empty());
  ASSERT_TRUE(ini.Save());
  EXPECT_EQ(folder.ReadText("t.ini"), c.normalForm);
}

// The printed number is the first byte as a signed char: 0xEF is 239 - 256 = -17 and 0xC3 is 195 -
// 256 = -61. A semicolon after an equals sign belongs to the value, so Key=Value;note stays whole,
// but abc;def keeps just the comment def. In the repeated header case y=2 joins x=1 in the first
// [A], and the second [A] is saved empty. A false result without printed text means that no
// section was there at the end.
INSTANTIATE_TEST_SUITE_P(
    Files, IniLoadTest,
    ::testing::Values(
        LoadCase{"nothing_is_trimmed", "[ Name ]\r\nKey = Value\r\n", true,
                 "[ Name ]\r\nKey = Value\r\n\r\n", ""},
        LoadCase{"lf_and_crlf_both_end_lines", "[A]\nx=1\r\ny=2\n", true,
                 "[A]\r\nx=1\r\ny=2\r\n\r\n", ""},
        LoadCase{"last_line_without_line_end", "[A]\r\nx=1", true, "[A]\r\nx=1\r\n\r\n", ""},
        // Only the one CR right before the LF goes; another stays in the line.
        LoadCase{"second_cr_stays_in_the_value", "[A]\r\nx=1\r\r\ny=2\r\n", true,
                 "[A]\r\nx=1\r\r\ny=2\r\n\r\n", ""},
        LoadCase{"line_of_two_crs_is_not_empty", "[A]\r\n\r\r\nx=1\r\n", false, "[A]\r\n\r\n",
                 "Failing on char 13\n"},
        LoadCase{"utf8_byte_order_mark_fails_at_once", "\xEF\xBB\xBF[A]\r\nx=1\r\n", false, "",
                 "Failing on char -17\n"},
        LoadCase{"tab_stops_the_load_at_its_line", "[A]\r\nx=1\r\n\ty=2\r\nz=3\r\n", false,
                 "[A]\r\nx=1\r\n\r\n", "Failing on char 9\n"},
        LoadCase{"blank_indent_belongs_to_the_name", "[A]\r\n  y=2\r\n", true,
                 "[A]\r\n  y=2\r\n\r\n", ""},
        LoadCase{"non_ascii_first_byte_stops", "[A]\nx=1\n\xC3\xA9t\xC3\xA9=2\ny=3\n", false,
                 "[A]\r\nx=1\r\n\r\n", "Failing on char -61\n"},
        LoadCase{"non_ascii_inside_is_kept", "[A]\nname=caf\xC3\xA9\n", true,
                 "[A]\r\nname=caf\xC3\xA9\r\n\r\n", ""},
        LoadCase{"control_byte_first_stops", "[A]\n\x7F=1\n", false, "[A]\r\n\r\n",
                 "Failing on char 127\n"},
        LoadCase{"nul_inside_is_kept_nul_first_stops", "[A]\nx=a\0b\n\0y=1\n"s, false,
                 "[A]\r\nx=a\0b\r\n\r\n"s, "Failing on char 0\n"},
        LoadCase{"later_value_wins_first_name_form_stays",
                 "[A]\r\nWait Time=100\r\nwait time=200\r\n", true, "[A]\r\nWait Time=200\r\n\r\n",
                 ""},
        LoadCase{"repeated_header_adds_an_empty_section", "[A]\r\nx=1\r\n[B]\r\n[A]\r\ny=2\r\n",
                 true, "[A]\r\nx=1\r\ny=2\r\n\r\n[B]\r\n\r\n[A]\r\n\r\n", ""},
        LoadCase{"entries_before_a_header_go_to_the_empty_name", "x=1\r\n;c\r\n[S]\r\n", true,
                 "[]\r\n;c\r\nx=1\r\n\r\n[S]\r\n\r\n", ""},
        LoadCase{"comments_move_before_entries_and_hash_becomes_semicolon",
                 "[A]\r\nKey=Value;note\r\nabc;def\r\n#hash\r\n", true,
                 "[A]\r\n;def\r\n;hash\r\nKey=Value;note\r\n\r\n", ""},
        LoadCase{"header_comments_then_one_empty_line", ";top\r\n#two\r\n[A]\r\n", true,
                 ";top\r\n;two\r\n\r\n[A]\r\n\r\n", ""},
        LoadCase{"key_alone_and_key_equals_empty_both_lose_the_equals", "[A]\r\nKey\r\nKey2=\r\n",
                 true, "[A]\r\nKey\r\nKey2\r\n\r\n", ""},
        LoadCase{"unclosed_bracket_lines_are_ignored", "[A]\r\n[Name\r\nx=1\r\n]x[\r\ny=2\r\n",
                 true, "[A]\r\nx=1\r\ny=2\r\n\r\n", ""},
        LoadCase{"section_name_runs_to_the_last_bracket", "junk[a[b=c;d]e]\r\nk=v\r\n", true,
                 "[a[b=c;d]e]\r\nk=v\r\n\r\n", ""},
        LoadCase{"equals_alone_is_saved_as_an_empty_line", "[A]\r\n=\r\nk=v\r\n", true,
                 "[A]\r\n\r\nk=v\r\n\r\n", ""},
        LoadCase{"only_comments_yield_no_section", ";only\r\n", false, ";only\r\n\r\n", ""},
        LoadCase{"empty_file", "", false, "", ""},
        LoadCase{"empty_lines_are_skipped", "\r\n\n[A]\r\n\r\n", true, "[A]\r\n\r\n", ""}),
    [](const ::testing::TestParamInfo<LoadCase>& info) { return std::string(info.param.name); });

// Parses from memory without a path. The result of the load is dropped and its output captured, so
// a text that stops early still gives back the part read so far and the test log stays quiet.
CIniFile Parsed(const std::string& text) {
  CIniFile ini;
  CaptureStdout([&] { ini.LoadFromBytes(text); });
  return ini;
}

// The first text changes its form, as #note becomes ;note, but loses nothing, so it does not
// count. Each other text has one line that a save cannot reproduce: the two bracket lines are
// ignored, the lone equals sign turns into an empty line, and abc;def loses abc.
TEST(IniLoad, LinesTheNormalFormCannotGiveBackAreNoticed) {
  const std::pair<const char*, bool> cases[] = {
      {"[A]\nx=1\n;note\n#note\nKey=Value;note\n[]\n", false},
      {"[A]\n[Name\n", true},
      {"[A]\n]x[\n", true},
      {"[A]\n=\n", true},
      {"[A]\nabc;def\n", true},
  };
  for (const auto& [text, dropped] : cases) {
    // A new object for each text keeps the flag and content of the previous one out of the check.
    CIniFile ini;
    ini.LoadFromBytes(text);
    EXPECT_EQ(ini.LoadDroppedLines(), dropped) << text;
  }
}

// The line is split at the equals sign with its blanks kept, so "Key = Value" gives the name "Key
// " and the value " Value". Looking for "Key" therefore ends in the default.
TEST(IniLookup, NamesMatchWithoutAsciiCaseButWithTheirBlanks) {
  const CIniFile ini = Parsed("[Ambrevo Config]\r\nKey = Value\r\nIni Name=Chip.ini\r\n");
  EXPECT_EQ(ini.FindSection("ambrevo config"), 0);
  EXPECT_EQ(ini.FindSection("AmbrevoConfig"), CIniFile::NPOS);
  EXPECT_EQ(ini.GetString("AMBREVO CONFIG", "ini name", "-"), "Chip.ini");
  EXPECT_EQ(ini.GetString("Ambrevo Config", "Key ", "-"), " Value");
  EXPECT_EQ(ini.GetString("Ambrevo Config", "Key", "-"), "-");
}

// The characters @ and [ sit directly before A and after Z in ASCII, so a range that is one too
// wide would change them. The bytes C3 89 are a capital letter in UTF-8 and must stay, as folding
// works on single ASCII bytes.
TEST(IniLookup, FoldCaseChangesOnlyAsciiCapitals) {
  EXPECT_EQ(CIniFile::FoldCase("AbZ [@] \xC3\x89"), "abz [@] \xC3\x89");
}

// The headers make sections 0, 1 and 2. y=2 follows the second [A], yet the lookup by name leads
// to section 0, where it becomes entry 1 behind x.
TEST(IniLookup, EntryOfARepeatedSectionLandsInTheFirstOfThatName) {
  const CIniFile ini = Parsed("[A]\nx=1\n[B]\n[A]\ny=2\n");
  EXPECT_EQ(ini.FindSection("a"), 0);
  EXPECT_EQ(ini.SectionNames(), (std::vector<std::string>{"A", "B", "A"}));
  EXPECT_EQ(ini.FindEntry(0, "Y"), 1);
  EXPECT_TRUE(ini.Sections()[2].entryNames.empty());
}

// With one section, index 1 is the first one past the end and 7 lies well beyond it. The last
// check uses index 0 to show that the entry itself can be found.
TEST(IniLookup, IndexFormsGiveTheDefaultOutsideTheSections) {
  const CIniFile ini = Parsed("[A]\nx=1\n");
  for (int32_t index : {CIniFile::NPOS, 1, 7}) {
    EXPECT_EQ(ini.FindEntry(index, "x"), CIniFile::NPOS);
    EXPECT_EQ(ini.GetString(index, "x", "d"), "d");
    EXPECT_EQ(ini.GetInt(index, "x", 9), 9);
  }
  EXPECT_EQ(ini.GetString(0, "x", "d"), "1");
}

struct NumberCase {
  const char* text;
  int32_t value;
};

class IniNumberTest : public ::testing::TestWithParam<NumberCase> {};

// The text is stored through SetString, so the parser has no part in the result. The default 77 is
// not the value of any row, which makes a fallback to it visible.
TEST_P(IniNumberTest, StoredValuesReadWithAutomaticBase) {
  CIniFile ini;
  ini.SetString("S", "n", GetParam().text, true);
  EXPECT_EQ(ini.GetInt("S", "n", 77), GetParam().value) << "'" << GetParam().text << "'";
}

// A leading 0 selects octal and 0x hexadecimal, and reading ends at the first character that is no
// digit of that base: "08" gives 0 and "12abc" gives 12. Results are cut to 32 bits, so 4294967295
// becomes -1 and 2147483648 becomes INT32_MIN. From 4294967296 on, with either sign, the result is
// -1 and does not wrap round to 0.
INSTANTIATE_TEST_SUITE_P(
    Texts, IniNumberTest,
    ::testing::Values(NumberCase{"010", 8}, NumberCase{"0x10", 16}, NumberCase{"0x1A", 26},
                      NumberCase{"0X1f", 31}, NumberCase{"12abc", 12}, NumberCase{"-1", -1},
                      NumberCase{"", 0}, NumberCase{" \t42", 42}, NumberCase{"+7", 7},
                      NumberCase{"08", 0}, NumberCase{"0x", 0}, NumberCase{"0xg", 0},
                      NumberCase{"abc", 0}, NumberCase{"-0x10", -16}, NumberCase{"4294967295", -1},
                      NumberCase{"2147483648", INT32_MIN}, NumberCase{"4294967296", -1},
                      NumberCase{"99999999999999999999", -1}, NumberCase{"-4294967296", -1},
                      NumberCase{"0x12C7E", 0x12C7E}));

// The default stands for a missing entry or section, not for an empty value: "empty=" reads as 0
// although 12 is offered. GetFlag hands back the stored number, so 2 is not reduced to 1, and a
// bool default arrives as 1 or 0.
TEST(IniNumbers, MissingEntryGivesTheDefaultAndFlagsComeBackAsRead) {
  const CIniFile ini = Parsed("[S]\nflag=2\nempty=\n");
  EXPECT_EQ(ini.GetInt("S", "none", -5), -5);
  EXPECT_EQ(ini.GetInt("None", "none", 12), 12);
  EXPECT_EQ(ini.GetInt("S", "empty", 12), 0);
  EXPECT_EQ(ini.GetFlag("S", "flag", false), 2);
  EXPECT_EQ(ini.GetFlag("S", "none", true), 1);
  EXPECT_EQ(ini.GetFlag("S", "none", false), 0);
}

// The refused calls come first, so that the section count proves they left no empty [B] behind.
// Replacing works without the create argument because the entry exists, and it keeps the place and
// spelling first stored: WAIT TIME changes the value of Wait Time.
TEST(IniEdit, SetStringCreatesOnlyWhenAskedAndReplacesInPlace) {
  CIniFile ini = Parsed("[A]\nWait Time=1\nz=2\n");
  EXPECT_FALSE(ini.SetString("B", "k", "v", false));
  EXPECT_FALSE(ini.SetString("A", "k", "v", false));
  EXPECT_EQ(ini.SectionCount(), 1);
  EXPECT_TRUE(ini.SetString("a", "WAIT TIME", "5", false));
  EXPECT_TRUE(ini.SetString("B", "k", "v", true));
  EXPECT_TRUE(ini.SetString("A", "new", "n", true));
  EXPECT_EQ(ini.ToText(), "[A]\r\nWait Time=5\r\nz=2\r\nnew=n\r\n\r\n[B]\r\nk=v\r\n\r\n");
}

// The names A and a would match in a lookup, but appending still gives the new index 1. The
// comment then goes to the first match, section 0.
TEST(IniEdit, AppendSectionNeverMergesAndCommentsNeedASection) {
  CIniFile ini;
  EXPECT_FALSE(ini.AddSectionComment("A", "c"));
  EXPECT_EQ(ini.AppendSection("A"), 0);
  EXPECT_EQ(ini.AppendSection("a"), 1);
  EXPECT_TRUE(ini.AddSectionComment("A", "c"));
  ini.AddHeaderComment("h");
  EXPECT_EQ(ini.ToText(), ";h\r\n\r\n[A]\r\n;c\r\n\r\n[a]\r\n\r\n");
}

// Loading does not clear first. x is overwritten in the section [A] already held and y is added to
// it, [Z] stays, and the header in the file still appends an empty [A] at the end.
TEST(IniLoad, MergesIntoTheContentAndClearKeepsThePath) {
  TempFolder folder;
  folder.WriteText("t.ini", "[A]\nx=2\ny=3\n");
  CIniFile ini(folder / "t.ini");
  ini.SetString("A", "x", "1", true);
  ini.SetString("Z", "k", "v", true);
  EXPECT_TRUE(ini.Load());
  EXPECT_EQ(ini.ToText(), "[A]\r\nx=2\r\ny=3\r\n\r\n[Z]\r\nk=v\r\n\r\n[A]\r\n\r\n");
  ini.Clear();
  EXPECT_EQ(ini.SectionCount(), 0);
  EXPECT_EQ(ini.GetPath(), folder / "t.ini");
}

// Load reports whether the object holds a section afterwards, not whether the file supplied one.
// The same comment-only file therefore gives false at first and true once S has been appended.
TEST(IniLoad, SectionsHeldBeforeCountForTheResult) {
  TempFolder folder;
  folder.WriteText("t.ini", ";just a comment\n");
  CIniFile ini(folder / "t.ini");
  EXPECT_FALSE(ini.Load());
  ini.AppendSection("S");
  EXPECT_TRUE(ini.Load());
}

TEST(IniLoad, MissingFileLeavesTheContentAndIsNotAnEarlyStop) {
  TempFolder folder;
  CIniFile ini(folder / "none.ini");
  ini.SetString("A", "x", "1", true);
  EXPECT_FALSE(ini.Load());
  EXPECT_FALSE(ini.LoadStoppedEarly());
  EXPECT_EQ(ini.GetString("A", "x", ""), "1");
}

// A folder under the name exists but has no bytes to read. The flag tells this from a missing
// file, for which Load returns false too.
TEST(IniLoad, SomethingThatExistsButCannotBeReadCountsAsAnEarlyStop) {
  TempFolder folder;
  ASSERT_TRUE(std::filesystem::create_directory(folder / "dir.ini"));
  CIniFile ini(folder / "dir.ini");
  EXPECT_FALSE(ini.Load());
  EXPECT_TRUE(ini.LoadStoppedEarly());
}

// The value is 3 * 2^20 = 3145728 bytes long and the name 100000. The long name stands alone as
// entry 1 behind k. The last line opens a bracket and ends without closing it, so it adds no
// section.
TEST(IniLoad, HugeLinesAreKeptWhole) {
  const std::string value(3u << 20, 'v');
  const std::string name(100000, 'n');
  const CIniFile ini = Parsed("[S]\r\nk=" + value + "\r\n" + name + "\r\n[" + name);
  EXPECT_EQ(ini.GetString("S", "k", ""), value);
  EXPECT_EQ(ini.FindEntry(0, name), 1);
  EXPECT_EQ(ini.SectionCount(), 1);
}

// The fixed seed produces the same 200 inputs in each run, so a failing round can be repeated.
TEST(IniLoad, BinaryGarbageNeverCrashesAndItsNormalFormIsStable) {
  std::mt19937 random(20240131);
  for (int round = 0; round < 200; ++round) {
    std::string bytes(1 + random() % 4096, '\0');
    // Mostly printable with the marks and line ends mixed in, so that the
    // parser gets past the first line often enough to matter.
    static const char kAlphabet[] = "[]=;#\r\n ab\t\x80\xff";
    // About a quarter of the bytes come from the full range of 256 values, the rest from the
    // alphabet. The - 1 leaves out the NUL that ends the literal.
    for (char& b : bytes) {
      b = random() % 4 == 0 ? static_cast<char>(random() % 256)
                            : kAlphabet[random() % (sizeof kAlphabet - 1)];
    }
    const CIniFile first = Parsed(bytes);
    // The first text may still differ from the second, since a lone equals sign is written as an
    // empty line and skipped on the next read. Stability is thus asked for from the second text
    // on, which must also load without a stop.
    const CIniFile second = Parsed(first.ToText());
    const CIniFile third = Parsed(second.ToText());
    EXPECT_FALSE(second.LoadStoppedEarly());
    EXPECT_EQ(second.ToText(), third.ToText()) << "round " << round;
  }
}

// The copy gets the path, as the parsed object is const. The repeated [A] is part of the check: it
// is saved as an empty third section and has to come back as one.
TEST(IniLoad, SavedFileReadsBackTheSameContent) {
  const CIniFile ini = Parsed(";h\n[A]\nk=v=w\n#c\n[B]\nflag\n[A]\nz=1\n");
  TempFolder folder;
  CIniFile saved(ini);
  saved.SetPath(folder / "out.ini");
  ASSERT_TRUE(saved.Save());
  CIniFile reread(folder / "out.ini");
  EXPECT_TRUE(reread.Load());
  EXPECT_EQ(reread.ToText(), ini.ToText());
}

// The folder stays writable, so the system would allow another file to be renamed over this one
// despite its mode 0444. Save itself has to respect the mode and return false.
TEST(IniSave, ReadOnlyFileIsLeftAlone) {
  TempFolder folder;
  folder.WriteText("ro.ini", "[Old]\n");
  ASSERT_EQ(chmod((folder / "ro.ini").c_str(), 0444), 0);
  CIniFile ini(folder / "ro.ini");
  ini.SetString("New", "k", "v", true);
  EXPECT_FALSE(ini.Save());
  EXPECT_EQ(folder.ReadText("ro.ini"), "[Old]\n");
}

// Three targets that cannot be written: a file in a missing folder, a name taken by a folder, and
// an empty path. The last check makes sure that Save does not create the missing folder.
TEST(IniSave, MissingFolderOrAFolderInTheWayFails) {
  TempFolder folder;
  ASSERT_TRUE(std::filesystem::create_directory(folder / "dir.ini"));
  for (const std::string& path : {folder / "missing/x.ini", folder / "dir.ini", std::string()}) {
    CIniFile ini(path);
    ini.SetString("S", "k", "v", true);
    EXPECT_FALSE(ini.Save()) << path;
  }
  EXPECT_FALSE(folder.Exists("missing"));
}

// The settings are saved at every exit: a file already in normal form with
// the same content keeps its inode (it is not replaced), a changed one is.
TEST(IniSave, AFileThatHoldsTheTextAlreadyIsNotReplaced) {
  TempFolder folder;
  // Written in normal form already; with LF line ends the first Save would have to replace the
  // file.
  folder.WriteText("same.ini", "[S]\r\nk=v\r\n\r\n");
  const auto inode = [&] {
    struct stat info {};
    EXPECT_EQ(stat((folder / "same.ini").c_str(), &info), 0);
    return info.st_ino;
  };
  const auto before = inode();
  CIniFile ini(folder / "same.ini");
  ASSERT_TRUE(ini.Load());
  ASSERT_TRUE(ini.Save());
  EXPECT_EQ(inode(), before);
  ini.SetString("S", "k", "w", true);
  ASSERT_TRUE(ini.Save());
  // The numbers are sure to differ only while the old file still exists when the new one is
  // created; a file system may give a freed inode number out again.
  EXPECT_NE(inode(), before);
  EXPECT_EQ(folder.ReadText("same.ini"), "[S]\r\nk=w\r\n\r\n");
}

// Nothing is loaded here, so the object replaces the old content outright. Mode 0640 differs from
// the usual 0644 of a new file and the 0600 of one made by mkstemp, so it has to be carried over
// from the old file.
TEST(IniSave, KeepsThePermissionsOfTheFileItReplaces) {
  TempFolder folder;
  folder.WriteText("p.ini", "[S]\n");
  ASSERT_EQ(chmod((folder / "p.ini").c_str(), 0640), 0);
  CIniFile ini(folder / "p.ini");
  ini.SetString("S", "k", "v", true);
  ASSERT_TRUE(ini.Save());
  EXPECT_EQ(folder.Mode("p.ini"), static_cast<mode_t>(0640));
  EXPECT_EQ(folder.ReadText("p.ini"), "[S]\r\nk=v\r\n\r\n");
}

}  // namespace
