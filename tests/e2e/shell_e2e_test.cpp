// The console front end as a user meets it: banner, usage, exit status and
// error line, settings and profile files, and the trace log.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "tests/e2e/program_folder.h"

using testing_support::Banner;
using testing_support::ProgramFolder;
using testing_support::ProgramResult;
using testing_support::UsageText;

namespace {

// Decodes a UTF-16LE trace file holding ASCII text; checks the byte-order mark.
std::string DecodeTrace(const std::string& bytes) {
  EXPECT_GE(bytes.size(), 2u);
  // EXPECT_GE records a failure but lets the function go on, so this return is what keeps the next
  // lines from indexing past a short text.
  if (bytes.size() < 2) return "";
  // char may be signed, in which case 0xFF would compare as -1; hence the casts.
  EXPECT_EQ(static_cast<unsigned char>(bytes[0]), 0xFF);
  EXPECT_EQ(static_cast<unsigned char>(bytes[1]), 0xFE);
  std::string text;
  // Each character is a pair with the low byte first: 41 00 gives "A". The i + 1 bound leaves out
  // an odd byte at the end.
  for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
    EXPECT_EQ(bytes[i + 1], 0) << "non-ASCII character in the trace";
    text += bytes[i];
  }
  return text;
}

// Matches both Ambrevo.log and the names with a time stamp. Directory order is unspecified, so
// callers check that there is exactly one name before they use the first.
std::vector<std::string> LogFiles(const ProgramFolder& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
    const std::string name = entry.path().filename();
    if (name.rfind("Ambrevo", 0) == 0 && name.size() > 4 &&
        name.compare(name.size() - 4, 4, ".log") == 0) {
      names.push_back(name);
    }
  }
  return names;
}

// The last line of a stream, without its line end.
std::string LastLine(const std::string& text) {
  // For a text that is empty or all line ends, find_last_not_of returns npos, and npos + 1 wraps
  // to 0, giving an empty body. "usage\nbad\n" becomes "usage\nbad", whose last line is "bad".
  const std::string body = text.substr(0, text.find_last_not_of('\n') + 1);
  return body.substr(body.rfind('\n') == std::string::npos ? 0 : body.rfind('\n') + 1);
}

const char* const kFlashProfile =
    "[Ambrevo Config]\r\nProject Type=FLASH\r\nBus Type=USB\r\nIc Name=VEK8640\r\n";

}  // namespace

// A script must tell a typing error from a command that ran: the usage text
// goes to standard error, the last line says what was wrong, and the status
// is one no result code maps to. Nothing is asked of any hub.
TEST(ShellE2E, BadCommandLinesExit64WithTheUsageOnStderr) {
  struct Case {
    std::vector<std::string> args;
    const char* lastLine;
  };
  // Some cases pair a bad option with a complete read command, to show that the whole line is
  // refused and not just the part that was not understood.
  const Case cases[] = {
      {{"-x"}, "bad command line: no command in \"-x\""},
      {{"-w"}, "bad command line: -w needs a file name"},
      {{"/V"}, "bad command line: /V needs a file name"},
      {{"-check"}, "bad command line: -check is not a command (erase is -e, -erase or -c)"},
      {{"--bogus", "-r", "out.bin"}, "bad command line: --bogus is not an option"},
      {{"--at", "2-x", "-r", "out.bin"},
       "bad command line: --at 2-x is not a location such as 2-1.4"},
      {{"--at"}, "bad command line: --at needs a location, such as 2-1.4"},
      {{"--list", "-r", "out.bin"}, "bad command line: --list takes no command"},
  };
  for (const Case& c : cases) {
    ProgramFolder folder;
    // With a library installed, status 64 cannot be mistaken for the effect of having none.
    folder.InstallHubLibrary();
    const ProgramResult r = folder.Run(c.args);
    EXPECT_EQ(r.exitStatus, 64) << c.args[0];
    EXPECT_EQ(r.out, Banner()) << c.args[0];
    EXPECT_EQ(r.err.rfind(UsageText(), 0), 0u) << c.args[0] << ": " << r.err;
    EXPECT_EQ(LastLine(r.err), c.lastLine) << c.args[0];
    // A read that ran in spite of the bad option would have created this file.
    EXPECT_FALSE(folder.Exists("out.bin"));
  }
}

TEST(ShellE2E, HelpFormsPrintUsageAndItsCompanionLines) {
  // Only the first element names its type; the loop deduces the list's element type from it, and
  // the other braces convert to that.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"-h"}, {"/?"}, {"-help"}}) {
    ProgramFolder folder;
    const ProgramResult r = folder.Run(args);
    EXPECT_EQ(r.exitStatus, 0) << args[0];
    EXPECT_EQ(r.out.rfind(Banner() + UsageText(), 0), 0u) << args[0];
    for (const char* line : {"-v file.bin", "--list", "--at LOCATION", "--json", "--version"}) {
      // The leading line feed requires the text to start a line, so a mention in the middle of
      // another line does not count.
      EXPECT_NE(r.out.find(std::string("\n") + line), std::string::npos) << line;
    }
    EXPECT_EQ(r.err, "") << args[0];
  }
}

TEST(ShellE2E, VersionTouchesNoFile) {
  ProgramFolder folder;
  const ProgramResult r = folder.Run({"--version"});
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(r.out, "ambrevo 1.29.0.0\n");
  EXPECT_EQ(r.err, "");
  // Even -h writes a config.ini when there is none, so its absence here shows that --version is
  // answered before the settings are handled.
  EXPECT_FALSE(folder.Exists("config.ini"));
  EXPECT_TRUE(LogFiles(folder).empty());
}

TEST(ShellE2E, NoLibraryEndsWith41501AndErrorLine) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-w", "fw.bin"},
        {"-r", "out.bin"},
        {"-t", "out.txt"},
        {"-e"},
        {"-c"},
        {"-mode"},
        {"-i", "x"},
        {"/W", "fw.bin"},
        {"-silent"},
        {"-s", "scaler.bin", "-a", "1", "-p", "2", "-m", "0"}}) {
    ProgramFolder folder;
    const ProgramResult r = folder.Run(args);
    // An exit status keeps the low eight bits: 41501 = 162 * 256 + 29, so the shell sees 29. The
    // full number survives on the error line.
    EXPECT_EQ(r.exitStatus, 41501 & 0xFF) << args[0];
    EXPECT_EQ(r.out, Banner()) << args[0];
    EXPECT_EQ(r.err, "error 41501: Load VEK Lib Fail!\n") << args[0];
  }
}

TEST(ShellE2E, LibraryThatIsNotASharedObjectEndsWith41501) {
  ProgramFolder folder;
  // The name is right but the content cannot be loaded, and that must give the same result as no
  // file at all.
  folder.WriteText("QsHubLib.so", "this is not an ELF file\n");
  const ProgramResult r = folder.Run({"-w", "fw.bin"});
  EXPECT_EQ(r.exitStatus, 41501 & 0xFF);
  EXPECT_EQ(r.err, "error 41501: Load VEK Lib Fail!\n");
}

TEST(ShellE2E, LibraryWithoutAFunctionThatTheProgramCallsEndsWith41502AndTracesTheName) {
  ProgramFolder folder;
  folder.InstallBuilt("fixture_hublib_partial.so", "QsHubLib.so");
  // The console line says only that a function failed to load; the trace is where its name
  // appears, so the log category has to be on.
  folder.WriteText("config.ini", "[Ambrevo Log]\r\nLogCategory=1\r\n");
  const ProgramResult r = folder.Run({"-w", "fw.bin"});
  EXPECT_EQ(r.exitStatus, 41502 & 0xFF);
  EXPECT_EQ(r.err, "error 41502: Load VEK Fun Fail!\n");
  const std::vector<std::string> logs = LogFiles(folder);
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_NE(DecodeTrace(folder.ReadText(logs[0])).find("QsHubLib.so does not export QsHub_SWReset"),
            std::string::npos);
}

// A library needs only the functions that the program calls (a partial one ends
// with 41502, above).
TEST(ShellE2E, OptionIWithALibraryEndsWith41500) {
  for (const char* library : {"fixture_hublib.so", "fixture_hublib_called_only.so"}) {
    ProgramFolder folder;
    folder.InstallBuilt(library, "QsHubLib.so");
    // Without a library the same option ends with 41501, as tested above, so loading the library
    // comes before the refusal.
    const ProgramResult r = folder.Run({"-i", "anything"});
    EXPECT_EQ(r.exitStatus, 41500 & 0xFF) << library;
    EXPECT_EQ(r.err, "error 41500: Not Support!\n") << library;
  }
}

TEST(ShellE2E, PcieFlashProfileAnswersNotSupportForEveryCommand) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-w", "fw.bin"}, {"-r", "a.bin"}, {"-e"}, {"-m"}}) {
    ProgramFolder folder;
    // A complete library is installed so that 41500 can come only from the profile's combination
    // of FLASH and PCIE. None of the named files exists, yet no file error appears.
    folder.InstallBuilt("fixture_hublib.so", "QsHubLib.so");
    folder.WriteText("Chip.ini", "[Ambrevo Config]\r\nProject Type=FLASH\r\nBus Type=PCIE\r\n");
    const ProgramResult r = folder.Run(args);
    EXPECT_EQ(r.exitStatus, 41500 & 0xFF) << args[0];
    EXPECT_EQ(r.err, "error 41500: Not Support!\n") << args[0];
  }
}

TEST(ShellE2E, ScalerRegisterThatIsNotANumberIsABadCommandLine) {
  ProgramFolder folder;
  // No library is installed here, yet the result is 64 and not the 41501 that the same command
  // gives with valid registers. The numbers are therefore checked before the library is loaded.
  const ProgramResult r = folder.Run({"-s", "scaler.bin", "-a", "xyz", "-p", "1", "-m", "0"});
  EXPECT_EQ(r.exitStatus, 64);
  EXPECT_EQ(r.out, Banner());
  EXPECT_EQ(LastLine(r.err),
            "bad command line: Input parameters are not  hexadecimal value or decimal value ");
}

// The scaler part of this line is complete and valid in itself; the -m 1 in front of it is what
// makes the line wrong.
TEST(ShellE2E, ScalerOptionMustStartTheLine) {
  ProgramFolder folder;
  const ProgramResult r =
      folder.Run({"-m", "1", "-s", "scaler.bin", "-a", "1", "-p", "2", "-m", "0"});
  EXPECT_EQ(r.exitStatus, 64);
  EXPECT_EQ(r.out, Banner());
  EXPECT_EQ(r.err.rfind(UsageText(), 0), 0u);
}

TEST(ShellE2E, CustomizeSilenceRefusesEveryCommand) {
  ProgramFolder folder;
  folder.WriteText("Chip.ini", "[Ambrevo Config]\r\nCustomize Silence=1\r\n");
  const ProgramResult r = folder.Run({"-w", "fw.bin"});
  // The refusal counts as success, with the usage on standard output. No library is present, so a
  // command that had been carried out would have ended with 41501.
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(r.out, Banner() + UsageText());
}

TEST(ShellE2E, WithoutOptionsItIsDialogModeWhichNeedsADisplay) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, {"/FORCERESTART"}, {"/forcerestart"}}) {
    ProgramFolder folder;
    const ProgramResult r = folder.Run(args);  // a clean environment: no display
    EXPECT_EQ(r.exitStatus, 2);
    // Console mode prints its banner first, so empty output tells that the program took the dialog
    // path.
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("firmware-update dialog"), std::string::npos) << r.err;
  }
}

// Alone, /forcerestart selects the dialog. With a command after it the program reaches the library
// load, as the banner and 41501 show.
TEST(ShellE2E, ForceRestartWithMoreTextIsConsoleMode) {
  ProgramFolder folder;
  const ProgramResult r = folder.Run({"/forcerestart", "-w", "x.bin"});
  EXPECT_EQ(r.exitStatus, 41501 & 0xFF);
  EXPECT_EQ(r.out, Banner());
}

TEST(ShellE2E, NewSettingsFileIsWrittenInNormalForm) {
  ProgramFolder folder;
  folder.Run({"-h"});
  // A key with an empty value is written without its equals sign, and a blank line closes the
  // section.
  EXPECT_EQ(folder.ReadText("config.ini"), "[Ambrevo Config]\r\nIni Name\r\n\r\n");
}

TEST(ShellE2E, SettingsFileIsRewrittenInNormalFormWithTheProfileUsed) {
  ProgramFolder folder;
  // The input departs from the normal form in several ways: bare line feeds become CR LF, #
  // becomes ;, and the comment between the two keys moves up to directly below the section header.
  // The spelling of sections and keys is kept. "b.ini" does not match B.ini exactly, so A.ini is
  // used and recorded.
  folder.WriteText("config.ini",
                   "# tool settings\n[ambrevo config]\nTitle=Line 3\n# keep\nini name=b.ini\n"
                   "[Ambrevo Log]\nLogCategory=0\n");
  folder.WriteText("A.ini", kFlashProfile);
  folder.WriteText("B.ini", kFlashProfile);
  folder.Run({"-h"});
  EXPECT_EQ(folder.ReadText("config.ini"),
            "; tool settings\r\n\r\n[ambrevo config]\r\n; keep\r\nTitle=Line 3\r\n"
            "ini name=A.ini\r\n\r\n[Ambrevo Log]\r\nLogCategory=0\r\n\r\n");
}

TEST(ShellE2E, ProfileChoiceFollowsIniNameOnlyOnAnExactMatch) {
  struct Case {
    std::vector<std::string> profiles;
    std::string iniName;
    std::string expected;
  };
  // The second case differs from an existing profile in letter case alone and still falls back to
  // A.ini. In the last one there is no profile to use, so the stale name is cleared from the
  // settings.
  const Case cases[] = {
      {{"A.ini", "B.ini"}, "B.ini", "B.ini"},
      {{"A.ini", "B.ini"}, "b.ini", "A.ini"},
      {{"A.ini", "B.ini"}, "", "A.ini"},
      {{"Only.ini"}, "Missing.ini", "Only.ini"},
      {{}, "Missing.ini", ""},
  };
  for (const Case& c : cases) {
    ProgramFolder folder;
    folder.WriteText("config.ini", "[Ambrevo Config]\r\nIni Name=" + c.iniName + "\r\n");
    for (const auto& name : c.profiles) folder.WriteText(name, kFlashProfile);
    folder.Run({"-h"});
    const std::string expectedLine =
        c.expected.empty() ? "Ini Name\r\n" : "Ini Name=" + c.expected + "\r\n";
    EXPECT_EQ(folder.ReadText("config.ini"), "[Ambrevo Config]\r\n" + expectedLine + "\r\n")
        << c.iniName;
  }
}

TEST(ShellE2E, AnotherIniBecomesTheSettingsFileWhenConfigIniIsMissing) {
  ProgramFolder folder;
  // With no config.ini, this one file serves as both settings and profile, so its own name is what
  // gets recorded in it.
  folder.WriteText("Profile.ini", "[Ambrevo Config]\r\nProject Type=FLASH\r\n");
  folder.Run({"-h"});
  EXPECT_FALSE(folder.Exists("config.ini"));
  EXPECT_EQ(folder.ReadText("Profile.ini"),
            "[Ambrevo Config]\r\nProject Type=FLASH\r\nIni Name=Profile.ini\r\n\r\n");
}

TEST(ShellE2E, SettingsFileThatStoppedLoadingIsNotRewritten) {
  // Loading stops at the line that begins with a tab, whose character code is the 9 in the
  // message. Last=2 comes after that point, so writing back what had been loaded would lose it.
  const std::string original = "[Ambrevo Config]\r\nTitle=A\r\n\tIndented=1\r\nLast=2\r\n";
  ProgramFolder folder;
  folder.WriteText("config.ini", original);
  const ProgramResult r = folder.Run({"-h"});
  EXPECT_EQ(folder.ReadText("config.ini"), original);
  EXPECT_EQ(r.out.rfind("Failing on char 9\n" + Banner() + UsageText(), 0), 0u);
}

TEST(ShellE2E, SettingsFileWithLinesTheNormalFormWouldDropIsNotRewritten) {
  // Each text has one line that the loader passes over: an unclosed section, reversed brackets, a
  // lone equals sign, or a note without a value. The file must stay byte for byte as the user
  // wrote it.
  for (const std::string& original :
       {std::string("[Ambrevo Config]\r\n[Broken\r\nTitle=A\r\n"),
        std::string("[Ambrevo Config]\r\n]x[\r\n"), std::string("[Ambrevo Config]\r\n=\r\n"),
        std::string("[Ambrevo Config]\r\nnote;keep this\r\n")}) {
    ProgramFolder folder;
    folder.WriteText("config.ini", original);
    const ProgramResult r = folder.Run({"-h"});
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(folder.ReadText("config.ini"), original);
  }
}

TEST(ShellE2E, ReadOnlySettingsFileIsMadeWritableAndRewritten) {
  ProgramFolder folder;
  // Bare line feeds make the rewrite visible, since the normal form ends its lines with CR LF.
  folder.WriteText("config.ini", "[Ambrevo Config]\nIni Name=\n");
  chmod((folder.path() + "config.ini").c_str(), 0444);
  folder.Run({"-h"});
  struct stat st {};
  ASSERT_EQ(stat((folder.path() + "config.ini").c_str(), &st), 0);
  // Root can write to a 0444 file, so the new text alone would not prove that the mode was
  // changed.
  EXPECT_NE(st.st_mode & S_IWUSR, 0u);
  EXPECT_EQ(folder.ReadText("config.ini"), "[Ambrevo Config]\r\nIni Name\r\n\r\n");
}

TEST(ShellE2E, BadSettingsInputNeverCrashes) {
  // Covers a UTF-8 byte-order mark, keys outside any section, an unclosed header, very long lines,
  // control bytes and non-ASCII keys. The garbage string is given its length of 14 because its
  // first byte is NUL, which would otherwise end it at once.
  const std::string inputs[] = {
      "\xEF\xBB\xBF[Ambrevo Config]\r\nIni Name=x\r\n",
      "no sections at all\r\n",
      "[Unclosed\r\nKey=1\r\n",
      std::string(100000, 'k') + "=" + std::string(100000, 'v') + "\n",
      std::string("\x00\x01\xff\xfe garbage \x7f", 14),
      "[S]\r\nK\xC3\xA9=1\r\n\xC3\xA9=2\r\n",
  };
  for (const std::string& input : inputs) {
    ProgramFolder folder;
    folder.WriteText("config.ini", input);
    const ProgramResult r = folder.Run({"-h"});
    // A crash would show up here as the signal that ended the program.
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.exitStatus, 0);
  }
}

TEST(ShellE2E, TraceLogFollowsTheCategory) {
  // The second dash is optional so that a negative decimal number is accepted too: both (1A2B-5):
  // and (1A2B--5): match.
  const std::regex linePrefix(R"(^\([0-9A-F]+--?[0-9]+\):)");
  struct Case {
    int category;
    bool timeStamped;
    bool frontEndLines;
  };
  for (const Case c :
       {Case{0, false, false}, Case{1, true, true}, Case{2, true, false}, Case{4, true, false}}) {
    ProgramFolder folder;
    folder.WriteText("config.ini",
                     "[Ambrevo Log]\r\nLogCategory=" + std::to_string(c.category) + "\r\n");
    folder.Run({"-w", "x.bin"});
    const std::vector<std::string> logs = LogFiles(folder);
    // Has to be an ASSERT, because the lines below use logs[0].
    ASSERT_EQ(logs.size(), 1u) << c.category;
    if (c.timeStamped) {
      EXPECT_TRUE(std::regex_match(logs[0], std::regex(R"(Ambrevo_\d{14}\.log)"))) << logs[0];
    } else {
      EXPECT_EQ(logs[0], "Ambrevo.log");
    }
    const std::string text = DecodeTrace(folder.ReadText(logs[0]));
    // A category without front-end lines still creates its file, holding just the byte-order mark,
    // which DecodeTrace turns into an empty text.
    if (!c.frontEndLines) {
      EXPECT_EQ(text, "") << c.category;
      continue;
    }
    std::vector<std::string> lines;
    size_t start = 0;
    // Each pass moves start past one CR LF: for "a\r\nb\r\n" it goes 0, 3, 6. It equals the text's
    // size at the end only if the last line is terminated too, which is checked after the loop.
    for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
      const std::string line = text.substr(start, end - start);
      EXPECT_TRUE(std::regex_search(line, linePrefix)) << line;
      // The numbers in the prefix differ from run to run, so it is cut off before the lines are
      // compared.
      lines.push_back(line.substr(line.find("):") + 2));
    }
    EXPECT_EQ(start, text.size()) << "every line ends with CR LF";
    // The comparison covers the order and the full set, so an added or dropped trace line fails
    // it. The code is 41501 because this folder has no library.
    const std::vector<std::string> expected = {
        "CIcTypeIni::LoadUserSetting:> START --->>>",
        "CIcTypeIni::LoadUserSetting:> EXIT <<<---",
        "CIcTypeIni::Parse_ProjectType:> START --->>>",
        "CIcTypeIni::Parse_ProjectType:> PROJECT_ProjectType : 1",
        "CIcTypeIni::Parse_ProjectType:> PROJECT_BusType : 0",
        "CIcTypeIni::Parse_ProjectType:> Customize UI : 0",
        "CIcTypeIni::Parse_ProjectType:> EXIT <<<---",
        "CParseArg::Parse_Arg:> START --->>>",
        "CParseArg::Parse_Arg:> Cmd Line: -w x.bin",
        "CParseArg::Parse_Arg:> EXIT <<<---",
        "CParseArg::Excute_Arg:> START --->>>",
        "CParseArg::Excute_Arg:> g_dwErrorCode return : 41501",
        "CParseArg::Excute_Arg:> EXIT <<<---",
    };
    EXPECT_EQ(lines, expected);
  }
}

TEST(ShellE2E, ReadOnlyTraceLogIsReplaced) {
  ProgramFolder folder;
  folder.WriteText("Ambrevo.log", "old contents");
  chmod((folder.path() + "Ambrevo.log").c_str(), 0444);
  folder.Run({"-h"});
  // The old text must be gone and not appended to. No log category is set, so the new file holds
  // nothing but the UTF-16LE byte-order mark.
  EXPECT_EQ(folder.ReadText("Ambrevo.log"), std::string("\xFF\xFE"));
}
