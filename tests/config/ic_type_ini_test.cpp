/*
 * Runs the profile code from start-up to shutdown against real files in a scratch folder and
 * checks what it chose, decoded, logged and saved. A test writes its files first, then calls
 * StartUp, then reads the globals or the profile object; ShutDown is called where the saved
 * settings matter. Because the decoded values and the two ini objects are process-wide, the
 * fixture resets the values before a test and frees the objects after it.
 */
#include "config/ic_type_ini.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "config/settings_file.h"
#include "diag/trace_log.h"
#include "platform/clock.h"
#include "tests/support/capture_stdout.h"
#include "tests/support/temp_folder.h"
#include "tests/support/virtual_clock.h"

namespace {

using testing_support::CaptureStdout;
using testing_support::TempFolder;

// Start-up and shutdown of the configuration as the application runs them,
// against a scratch program folder. The decoded values are process-wide, so
// each test starts from the values of a fresh process.
class ProfileTest : public ::testing::Test {
 protected:
  // A profile that lacks a key leaves the old value in place, as the decode tests show, so a value
  // from an earlier test would leak into the next.
  void SetUp() override {
    g_nProjectType = PROJECT_FLASH;
    g_nBusType = BUS_USB;
    g_nCustomizeSilence = 0;
    g_nCustomizeUI = 0;
    g_strIcName.clear();
  }

  // Works whether or not ShutDown ran: that clears the profile pointer, and deleting null does
  // nothing.
  void TearDown() override {
    delete g_pIcTypeIni;
    g_pIcTypeIni = nullptr;
    delete g_pSettingsIni;
    g_pSettingsIni = nullptr;
  }

  void StartUp() {
    CaptureStdout([this] {
      // The order counts: the settings hold the wanted profile name, the list gives the
      // candidates, and the selection needs both before the project type can be parsed.
      LoadSettingsFileFrom(folder_.path());
      g_pIcTypeIni = new CIcTypeIni(folder_.path());
      g_pIcTypeIni->LoadUserSetting();
      g_pIcTypeIni->ListIniFiles();
      g_pIcTypeIni->SelectIniFile();
      g_pIcTypeIni->Parse_ProjectType();
    });
  }

  void ShutDown() {
    // The chosen name goes into the settings first, so that SaveSettingsFile can write it to disk.
    g_pIcTypeIni->SaveUserSetting();
    delete g_pIcTypeIni;
    g_pIcTypeIni = nullptr;
    SaveSettingsFile();
  }

  // A folder with a settings file naming `iniName` and the given profiles.
  void Prepare(const char* iniName, const std::vector<std::string>& profiles) {
    // Null leaves out config.ini altogether, while "" writes the key with an empty value.
    if (iniName != nullptr) {
      folder_.WriteText("config.ini",
                        std::string("[Ambrevo Config]\r\nIni Name=") + iniName + "\r\n");
    }
    for (const auto& name : profiles) {
      folder_.WriteText(name, "[Ambrevo Config]\r\nIc Name=" + name + "\r\n");
    }
  }

  TempFolder folder_;
};

struct SelectCase {
  const char* name;
  const char* iniName;
  std::vector<std::string> profiles;
  std::string chosen;
  // The whole key line, since an empty name is saved as "Ini Name" without '='.
  std::string savedIniName;
};

class ProfileSelectTest : public ProfileTest, public ::testing::WithParamInterface<SelectCase> {};

TEST_P(ProfileSelectTest, ChoosesAProfileAndRecordsItAtShutdown) {
  const SelectCase& c = GetParam();
  Prepare(c.iniName, c.profiles);
  StartUp();
  EXPECT_EQ(g_pIcTypeIni->profileName, c.chosen);
  EXPECT_EQ(g_strIcName, c.chosen);  // each profile names itself as IC
  ShutDown();
  EXPECT_EQ(folder_.ReadText("config.ini"), "[Ambrevo Config]\r\n" + c.savedIniName + "\r\n\r\n");
}

// A wanted name counts when it matches byte for byte: "b.ini" does not find "B.ini", and the
// choice falls to the first candidate, A.ini, though B.ini was written first.
INSTANTIATE_TEST_SUITE_P(
    Folders, ProfileSelectTest,
    ::testing::Values(
        SelectCase{"no_exact_match_takes_the_first",
                   "b.ini",
                   {"B.ini", "A.ini"},
                   "A.ini",
                   "Ini Name=A.ini"},
        SelectCase{"exact_match_is_kept", "B.ini", {"A.ini", "B.ini"}, "B.ini", "Ini Name=B.ini"},
        SelectCase{"empty_name_takes_the_first", "", {"B.ini", "A.ini"}, "A.ini", "Ini Name=A.ini"},
        SelectCase{"single_candidate_wins_over_a_missing_file",
                   "Missing.ini",
                   {"Only.ini"},
                   "Only.ini",
                   "Ini Name=Only.ini"},
        SelectCase{"no_candidate_saves_an_empty_name", "Chip.ini", {}, "", "Ini Name"},
        SelectCase{"no_settings_no_candidate_creates_config", nullptr, {}, "", "Ini Name"}),
    [](const ::testing::TestParamInfo<SelectCase>& info) { return std::string(info.param.name); });

// The expected order ignores case: by bytes, b.ini would come last. config.ini and Config.ini lie
// side by side here, which needs a file system that tells case apart.
TEST_F(ProfileTest, OnlyTheExactNameConfigIniIsLeftOutOfTheCandidates) {
  Prepare("", {"Config.ini", "X.INI", "b.ini"});
  folder_.WriteText("readme.txt", "x");
  // A folder with a matching name must not become a candidate.
  ASSERT_TRUE(std::filesystem::create_directory(folder_ / "dir.ini"));
  StartUp();
  EXPECT_EQ(g_pIcTypeIni->iniFiles, (std::vector<std::string>{"b.ini", "Config.ini", "X.INI"}));
}

TEST_F(ProfileTest, NothingDecodedMeansFlashOverUsb) {
  Prepare(nullptr, {});
  StartUp();
  EXPECT_TRUE(g_pIcTypeIni->profileName.empty());
  EXPECT_EQ(g_pIcTypeIni->SectionCount(), 0);
  EXPECT_EQ(g_nProjectType, PROJECT_FLASH);
  EXPECT_EQ(g_nBusType, BUS_USB);
  EXPECT_EQ(GetWaitTime(), 5000);
}

struct DecodeCase {
  const char* profile;
  int32_t projectType;
  int32_t busType;
};

class ProfileDecodeTest : public ProfileTest, public ::testing::WithParamInterface<DecodeCase> {};

TEST_P(ProfileDecodeTest, TypeNamesAreLookedUpByteForByte) {
  // Values that differ from the start values show whether a name was a key.
  g_nProjectType = PROJECT_EEPROM;
  g_nBusType = BUS_PCIE;
  folder_.WriteText("Chip.ini", GetParam().profile);
  StartUp();
  EXPECT_EQ(g_nProjectType, GetParam().projectType) << GetParam().profile;
  EXPECT_EQ(g_nBusType, GetParam().busType) << GetParam().profile;
}

// Section and key names match in any case, values do not: "EFUSE" and "Efuse" are known, "flash"
// and "Pcie" are not. A blank after '=' is kept, so " FLASH" misses too. An unknown or absent
// value leaves the start value, EEPROM or PCIE.
INSTANTIATE_TEST_SUITE_P(
    Names, ProfileDecodeTest,
    ::testing::Values(
        DecodeCase{"[Ambrevo Config]\nProject Type=flash\nBus Type=usb\n", PROJECT_EEPROM,
                   BUS_PCIE},
        DecodeCase{"[Ambrevo Config]\nProject Type=EFUSE\nBus Type=USB\n", PROJECT_EFUSE, BUS_USB},
        DecodeCase{"[Ambrevo Config]\nProject Type=Efuse\n", PROJECT_EFUSE, BUS_PCIE},
        DecodeCase{"[Ambrevo Config]\nProject Type=Flash\n", PROJECT_FLASH, BUS_PCIE},
        DecodeCase{"[Ambrevo Config]\nProject Type=EEPROM\nBus Type=PCIE\n", PROJECT_EEPROM,
                   BUS_PCIE},
        DecodeCase{"[Ambrevo Config]\nProject Type=SerialFlash\nBus Type=USB\n",
                   PROJECT_SERIALFLASH, BUS_USB},
        DecodeCase{"[Ambrevo Config]\nProject Type=SERIALFLASH\n", PROJECT_SERIALFLASH, BUS_PCIE},
        DecodeCase{"[Ambrevo Config]\nProject Type= FLASH\nBus Type=Pcie\n", PROJECT_EEPROM,
                   BUS_PCIE},
        DecodeCase{"[ambrevo config]\nproject type=FLASH\n", PROJECT_FLASH, BUS_PCIE},
        DecodeCase{"[Other]\nProject Type=FLASH\n", PROJECT_EEPROM, BUS_PCIE}));

TEST_F(ProfileTest, DecodedValuesAreLoggedAsRead) {
  // A fixed time makes the log's name predictable: the empty date gives the fourteen zeros in the
  // name read below.
  struct Stopped : platform::Clock {
    uint32_t TickMs() override { return 5; }
    void SleepMs(uint32_t) override {}
    platform::LocalTime Now() override { return {}; }
  } clock;
  {
    testing_support::ClockGuard stopped(clock);
    folder_.WriteText("Chip.ini",
                      "[Ambrevo Config]\nProject Type=EFUSE\nBus Type=PCIE\nIc Name=VEK8640\n"
                      "Customize Silence=1\nCustomize UI=3\n");
    // Opened before StartUp, or the lines of the loading steps would be missed.
    ASSERT_TRUE(OpenTraceLogAt(folder_.path(), 1));
    StartUp();
    // Closed before the file is read; the category is then set back because SetUp does not do it.
    CloseTraceLog();
    g_nLogCategory = 0;
  }

  EXPECT_EQ(g_strIcName, "VEK8640");
  EXPECT_EQ(g_nCustomizeSilence, 1);
  EXPECT_EQ(g_nCustomizeUI, 3);
  std::string text;
  const std::string bytes = folder_.ReadText("Ambrevo_00000000000000.log");
  // The log has two bytes per character after a two-byte mark. Taking the first byte of each pair
  // from offset 2 gives plain text, which is enough for the ASCII lines looked for.
  for (size_t i = 2; i + 1 < bytes.size(); i += 2) text += bytes[i];
  // The numbers show the decoded constants: EFUSE is 0 and PCIE is 1. Presence is checked, not
  // order.
  for (const char* line : {"CIcTypeIni::LoadUserSetting:> START --->>>\r\n",
                           "CIcTypeIni::LoadUserSetting:> EXIT <<<---\r\n",
                           "CIcTypeIni::Parse_ProjectType:> START --->>>\r\n",
                           "CIcTypeIni::Parse_ProjectType:> PROJECT_ProjectType : 0\r\n",
                           "CIcTypeIni::Parse_ProjectType:> PROJECT_BusType : 1\r\n",
                           "CIcTypeIni::Parse_ProjectType:> Customize UI : 3\r\n",
                           "CIcTypeIni::Parse_ProjectType:> EXIT <<<---\r\n"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line << "\nin\n" << text;
  }
}

struct WaitCase {
  const char* profile;
  int32_t waitTime;
};

class ProfileWaitTest : public ProfileTest, public ::testing::WithParamInterface<WaitCase> {};

TEST_P(ProfileWaitTest, WaitTimeDefaultsOnlyWhenAbsent) {
  folder_.WriteText("Chip.ini", GetParam().profile);
  StartUp();
  EXPECT_EQ(GetWaitTime(), GetParam().waitTime);
}

// A key that is present with no value gives 0, not the default; 5000 needs the key to be absent.
// Hexadecimal is read as well: 0x20 is 32.
INSTANTIATE_TEST_SUITE_P(Values, ProfileWaitTest,
                         ::testing::Values(WaitCase{"[Ambrevo Config]\nWait Time=100\n", 100},
                                           WaitCase{"[Ambrevo Config]\nWait Time=\n", 0},
                                           WaitCase{"[Ambrevo Config]\nwait time=0x20\n", 32},
                                           WaitCase{"[Ambrevo Config]\n", 5000}));

// The mask drops the fifth hexadecimal digit: 0x12C7E becomes 0x2C7E. 1568 is the decimal form of
// 0x0620, and the key written HUB HSPID is found as Hub HSPID.
TEST_F(ProfileTest, HubIdsAreReadThroughOneSectionLookupAndCutTo16Bits) {
  folder_.WriteText("Chip.ini",
                    "[Ambrevo Config]\nHub VID=0x12C7E\nHub SSPID=0x0620\nHUB HSPID=1568\n");
  StartUp();
  const int32_t section = g_pIcTypeIni->FindSection(kProfileConfigSection);
  EXPECT_EQ(g_pIcTypeIni->GetInt(section, "Hub VID", 0) & 0xFFFF, 0x2C7E);
  EXPECT_EQ(g_pIcTypeIni->GetInt(section, "Hub SSPID", 0) & 0xFFFF, 0x0620);
  EXPECT_EQ(g_pIcTypeIni->GetInt(section, "Hub HSPID", 0) & 0xFFFF, 0x0620);
}

TEST_F(ProfileTest, WithoutAProfileObjectTheWaitTimeIsTheDefault) {
  EXPECT_EQ(g_pIcTypeIni, nullptr);
  EXPECT_EQ(GetWaitTime(), 5000);
}

TEST_F(ProfileTest, SelectingAgainStartsFromEmptyContent) {
  folder_.WriteText("A.ini", "[Ambrevo Config]\nIc Name=First\n");
  StartUp();
  // This section is in no file: if it were still there after the second selection, old content
  // would have been kept.
  g_pIcTypeIni->SetString("Extra", "k", "v", true);
  g_pIcTypeIni->SelectIniFile();
  EXPECT_EQ(g_pIcTypeIni->FindSection("Extra"), CIniFile::NPOS);
}

}  // namespace
