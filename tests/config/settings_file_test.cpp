#include "config/settings_file.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "config/ic_type_ini.h"
#include "tests/support/capture_stdout.h"
#include "tests/support/temp_folder.h"

namespace {

using namespace std::string_literals;
using testing_support::CaptureStdout;
using testing_support::TempFolder;

// Each test gets a new object of this class and with it a new folder, while the settings pointer
// is global and outlives both.
class SettingsFileTest : public ::testing::Test {
 protected:
  // Covers the tests that load without a shutdown; otherwise their settings would leak and be seen
  // by the next test. After a shutdown the pointer is null, and deleting null does nothing.
  void TearDown() override {
    delete g_pSettingsIni;
    g_pSettingsIni = nullptr;
  }

  // Start-up as far as the settings go: load, so that tests can read.
  std::string Load() {
    // Returns what the parser printed, which is empty unless the load stopped early.
    return CaptureStdout([this] { LoadSettingsFileFrom(folder_.path()); });
  }

  // Shutdown: the profile name is recorded, then the file is written.
  void Shutdown(const std::string& profileName) {
    // SaveUserSetting puts the name into the loaded settings, so it must run before
    // SaveSettingsFile, which writes them out and releases them. The profile object is needed for
    // this one step alone.
    CIcTypeIni profile(folder_.path());
    profile.profileName = profileName;
    profile.SaveUserSetting();
    SaveSettingsFile();
  }

  TempFolder folder_;
};

// The mode is already 0644 after loading, well before anything is written. This matters because
// saving an INI file refuses a read-only target, and the new name would be lost at shutdown.
TEST_F(SettingsFileTest, ReadOnlyConfigIsMadeWritableAndRewrittenAtShutdown) {
  folder_.WriteText("config.ini", "[Ambrevo Config]\nIni Name=Old.ini\n");
  ASSERT_EQ(chmod((folder_ / "config.ini").c_str(), 0444), 0);
  Load();
  EXPECT_EQ(g_pSettingsIni->GetPath(), folder_ / "config.ini");
  EXPECT_EQ(folder_.Mode("config.ini"), static_cast<mode_t>(0644));
  EXPECT_EQ(g_pSettingsIni->GetString("Ambrevo Config", "Ini Name", ""), "Old.ini");
  Shutdown("Chip.ini");
  EXPECT_EQ(g_pSettingsIni, nullptr);
  EXPECT_EQ(folder_.ReadText("config.ini"), "[Ambrevo Config]\r\nIni Name=Chip.ini\r\n\r\n");
}

// profile.ini has to win although Zeta.ini is written first. A plain byte comparison would pick
// the wrong one, as Z (90) sorts before p (112). The chosen file also receives the save: the
// recorded name is added to it, no config.ini appears and Zeta.ini keeps its LF line ends.
TEST_F(SettingsFileTest, WithoutConfigTheFirstIniOfTheFolderBecomesTheSettingsFile) {
  folder_.WriteText("Zeta.ini", "[Other]\nz=1\n");
  folder_.WriteText("profile.ini", "#note\n[Ambrevo Config]\nTitle=T\n");
  folder_.WriteText("readme.txt", "x");
  Load();
  EXPECT_EQ(g_pSettingsIni->GetPath(), folder_ / "profile.ini");
  EXPECT_EQ(g_pSettingsIni->GetString("Ambrevo Config", "Title", ""), "T");
  Shutdown("profile.ini");
  EXPECT_EQ(folder_.ReadText("profile.ini"),
            ";note\r\n\r\n[Ambrevo Config]\r\nTitle=T\r\nIni Name=profile.ini\r\n\r\n");
  EXPECT_FALSE(folder_.Exists("config.ini"));
  EXPECT_EQ(folder_.ReadText("Zeta.ini"), "[Other]\nz=1\n");
}

// With no INI file to read, the settings still exist, hold no entries and point at config.ini,
// which the shutdown then creates. The empty profile name is stored as an entry without a value,
// so it is saved without the equals sign.
TEST_F(SettingsFileTest, EmptyFolderGetsANewConfigAtShutdown) {
  Load();
  EXPECT_EQ(g_pSettingsIni->GetPath(), folder_ / "config.ini");
  EXPECT_EQ(g_pSettingsIni->GetInt("Ambrevo Log", "LogCategory", 0), 0);
  Shutdown("");
  EXPECT_EQ(folder_.ReadText("config.ini"), "[Ambrevo Config]\r\nIni Name\r\n\r\n");
}

struct EntryCase {
  const char* file;
  const char* section;
  const char* entry;
  const char* value;  // as GetString returns it, "<default>" when absent
};

class SettingsEntryTest : public SettingsFileTest,
                          public ::testing::WithParamInterface<EntryCase> {};

// The marker <default> occurs in none of the files, so a missing entry can be told from an empty
// one.
TEST_P(SettingsEntryTest, EntriesFollowTheIniRules) {
  folder_.WriteText("config.ini", GetParam().file);
  Load();
  EXPECT_EQ(g_pSettingsIni->GetString(GetParam().section, GetParam().entry, "<default>"),
            GetParam().value);
}

// In the second row the blank before the equals sign is part of the name, so "Ini Name" is not
// found. In the last row Title is present and empty, which gives an empty text instead of the
// default.
INSTANTIATE_TEST_SUITE_P(Entries, SettingsEntryTest,
                         ::testing::Values(EntryCase{"[ambrevo config]\nini name=Chip.ini\n",
                                                     "Ambrevo Config", "Ini Name", "Chip.ini"},
                                           EntryCase{"[Ambrevo Config]\nIni Name = Chip.ini\n",
                                                     "Ambrevo Config", "Ini Name", "<default>"},
                                           EntryCase{"[Ambrevo Config]\nDownload File=fw.bin\n",
                                                     "Ambrevo Config", "Download File", "fw.bin"},
                                           EntryCase{"[Ambrevo Config]\nTitle=\n", "Ambrevo Config",
                                                     "Title", ""}));

struct CategoryCase {
  const char* file;
  int32_t category;
};

class SettingsCategoryTest : public SettingsFileTest,
                             public ::testing::WithParamInterface<CategoryCase> {};

// An empty value and a missing entry both end at 0 here, since the default is 0 too; 0x10 is read
// as hexadecimal and gives 16.
TEST_P(SettingsCategoryTest, LogCategoryReadsAsAnInteger) {
  folder_.WriteText("config.ini", GetParam().file);
  Load();
  EXPECT_EQ(g_pSettingsIni->GetInt("Ambrevo Log", "LogCategory", 0), GetParam().category);
}

INSTANTIATE_TEST_SUITE_P(Values, SettingsCategoryTest,
                         ::testing::Values(CategoryCase{"[Ambrevo Log]\nLogCategory=0x10\n", 16},
                                           CategoryCase{"[Ambrevo Log]\nLogCategory=\n", 0},
                                           CategoryCase{"[Ambrevo Log]\nLogCategory=3\n", 3},
                                           CategoryCase{"[Ambrevo Log]\n", 0}));

struct ParallelCase {
  const char* file;
  bool parallel;
};

class ParallelUpdateTest : public SettingsFileTest,
                           public ::testing::WithParamInterface<ParallelCase> {};

// The value is compared as a number with 1, so 0x1 turns the parallel update on, while 2 leaves it
// off although it is not zero. The text yes reads as 0.
TEST_P(ParallelUpdateTest, OnlyTheValueOneUpdatesTheHubsAtTheSameTime) {
  folder_.WriteText("config.ini", GetParam().file);
  Load();
  EXPECT_EQ(IsParallelUpdate(), GetParam().parallel);
}

INSTANTIATE_TEST_SUITE_P(
    Values, ParallelUpdateTest,
    ::testing::Values(ParallelCase{"[Ambrevo Config]\nParallel Update=1\n", true},
                      ParallelCase{"[ambrevo config]\nparallel update=0x1\n", true},
                      ParallelCase{"[Ambrevo Config]\nParallel Update=0\n", false},
                      ParallelCase{"[Ambrevo Config]\nParallel Update=2\n", false},
                      ParallelCase{"[Ambrevo Config]\nParallel Update=yes\n", false},
                      ParallelCase{"[Ambrevo Config]\nParallel Update=\n", false},
                      ParallelCase{"[Ambrevo Config]\nIni Name=A.ini\n", false}));

TEST_F(SettingsFileTest, OnlyTheValueTwoIsTheContinuousStation) {
  for (const auto& [file, continuous] :
       std::vector<std::pair<const char*, bool>>{{"[Ambrevo Config]\nParallel Update=2\n", true},
                                                 {"[Ambrevo Config]\nParallel Update=1\n", false},
                                                 {"[Ambrevo Config]\nParallel Update=22\n", false},
                                                 {"[Ambrevo Config]\n", false}}) {
    folder_.WriteText("config.ini", file);
    Load();
    EXPECT_EQ(IsContinuousStation(), continuous) << file;
    EXPECT_FALSE(IsContinuousStation() && IsParallelUpdate()) << file;
  }
}

// The slots' places survive the settings' rewrite at exit, empty slots
// included, and are read back as written.
TEST_F(SettingsFileTest, SlotLocationsComeBackInTheirOrder) {
  folder_.WriteText("config.ini",
                    "[Ambrevo Config]\nSlot Locations= 2-3 , ,2-1.4\nUnattended Units=40\n");
  Load();
  EXPECT_EQ(SlotLocations(), (std::vector<std::string>{"2-3", "", "2-1.4"}));
  EXPECT_EQ(UnattendedUnits(), 40u);
  SetSlotLocations({"2-1", "", "2-3"});
  SaveSettingsFile();
  Load();
  EXPECT_EQ(SlotLocations(), (std::vector<std::string>{"2-1", "", "2-3"}));
  folder_.WriteText("config.ini", "[Ambrevo Config]\nSlot Locations=\nUnattended Units=-3\n");
  Load();
  EXPECT_TRUE(SlotLocations().empty());
  EXPECT_EQ(UnattendedUnits(), 0u);
}

// No load has run, so the pointer is null and the answer must come without reading through it.
TEST_F(SettingsFileTest, WithoutSettingsThereIsNoParallelUpdate) {
  EXPECT_FALSE(IsParallelUpdate());
}

// The recorded name equals the one in the file, so every difference in the result comes from the
// normal form: CRLF line ends, the hash turned into a semicolon, and comments moved ahead of the
// entries.
TEST_F(SettingsFileTest, OtherContentComesBackInNormalForm) {
  folder_.WriteText("config.ini",
                    "[Ambrevo Config]\nIni Name=A.ini\n#hash comment\n[Mine]\nk=v\n;c\n");
  Load();
  Shutdown("A.ini");
  EXPECT_EQ(
      folder_.ReadText("config.ini"),
      "[Ambrevo Config]\r\n;hash comment\r\nIni Name=A.ini\r\n\r\n[Mine]\r\n;c\r\nk=v\r\n\r\n");
}

struct IncompleteCase {
  const char* name;
  std::string file;
  std::string printed;
};

class SettingsIncompleteTest : public SettingsFileTest,
                               public ::testing::WithParamInterface<IncompleteCase> {};

// After an early stop the settings hold just the lines before it, and writing them would erase the
// rest of the file. The new name is therefore given up, and the file must match byte for byte,
// including its line ends.
TEST_P(SettingsIncompleteTest, FileWhoseLoadStoppedEarlyIsNotWrittenBack) {
  folder_.WriteText("config.ini", GetParam().file);
  EXPECT_EQ(Load(), GetParam().printed);
  Shutdown("New.ini");
  EXPECT_EQ(folder_.ReadText("config.ini"), GetParam().file);
}

// The binary row needs the s suffix: without it the string would end at the NUL byte and the rest
// would not reach the file.
INSTANTIATE_TEST_SUITE_P(
    BadInput, SettingsIncompleteTest,
    ::testing::Values(
        IncompleteCase{"tab", "[Ambrevo Config]\nIni Name=A.ini\n\tTitle=x\n[Ambrevo Log]\n",
                       "Failing on char 9\n"},
        IncompleteCase{"utf8_mark", "\xEF\xBB\xBF[Ambrevo Config]\r\nIni Name=A.ini\r\n",
                       "Failing on char -17\n"},
        IncompleteCase{"non_ascii", "[Ambrevo Config]\n\xC3\xA9=1\nIni Name=A.ini\n",
                       "Failing on char -61\n"},
        IncompleteCase{"binary", "[A]\n\x01\x02\xFF\x00\x10garbage"s, "Failing on char 1\n"}),
    [](const ::testing::TestParamInfo<IncompleteCase>& info) {
      return std::string(info.param.name);
    });

// The line with the tab ends the load, so the later LogCategory=2 does not replace the 1.
TEST_F(SettingsFileTest, EntriesBeforeTheStopAreStillRead) {
  folder_.WriteText("config.ini", "[Ambrevo Log]\nLogCategory=1\n\tbad\nLogCategory=2\n");
  Load();
  EXPECT_EQ(g_pSettingsIni->GetInt("Ambrevo Log", "LogCategory", 0), 1);
}

TEST_F(SettingsFileTest, UnwritableProgramFolderLosesTheSaveQuietly) {
  folder_.WriteText("config.ini", "[Ambrevo Config]\n");
  Load();
  // The folder vanishes under the running program: no way to write anything.
  std::filesystem::remove_all(folder_.path());
  // The failed save prints nothing and still releases the settings, and the folder is not created
  // again.
  const std::string printed = CaptureStdout([this] { Shutdown("A.ini"); });
  EXPECT_EQ(printed, "");
  EXPECT_EQ(g_pSettingsIni, nullptr);
  EXPECT_FALSE(std::filesystem::exists(folder_.path()));
}

// The load must neither fail hard nor choose another path, and the shutdown must not put a file in
// place of the folder.
TEST_F(SettingsFileTest, ConfigThatIsAFolderIsNeitherReadNorReplaced) {
  ASSERT_TRUE(std::filesystem::create_directory(folder_ / "config.ini"));
  Load();
  EXPECT_EQ(g_pSettingsIni->GetPath(), folder_ / "config.ini");
  Shutdown("A.ini");
  EXPECT_TRUE(std::filesystem::is_directory(folder_ / "config.ini"));
}

// Saving with a null settings pointer returns without creating a file.
TEST_F(SettingsFileTest, SaveWithoutLoadDoesNothing) {
  SaveSettingsFile();
  EXPECT_EQ(g_pSettingsIni, nullptr);
  EXPECT_FALSE(folder_.Exists("config.ini"));
}

}  // namespace
