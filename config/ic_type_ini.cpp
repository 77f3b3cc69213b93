/*
 * Chooses one INI file of the program folder as the chip profile and publishes its medium, bus, IC
 * name and customize values in globals. LoadUserSetting and ListIniFiles fill profileName and
 * iniFiles, which SelectIniFile weighs against each other before it loads the winner.
 * Parse_ProjectType reads the loaded entries, so it has to come after that. SaveUserSetting hands
 * the chosen name back to the settings, where the next LoadUserSetting finds it.
 */
#include "config/ic_type_ini.h"

#include <utility>

#include "config/settings_file.h"
#include "diag/trace_log.h"
#include "files/file_helpers.h"
#include "platform/files.h"

CIcTypeIni* g_pIcTypeIni = nullptr;
int32_t g_nProjectType = PROJECT_FLASH;
int32_t g_nBusType = BUS_USB;
int32_t g_nCustomizeSilence = 0;
int32_t g_nCustomizeUI = 0;
std::string g_strIcName;

namespace {

// The settings file names the profile in its own "Ambrevo Config" section.
constexpr char kSettingsSection[] = "Ambrevo Config";
constexpr char kIniNameEntry[] = "Ini Name";

}  // namespace

CIcTypeIni::CIcTypeIni() : CIcTypeIni(GetModuleDir()) {}

CIcTypeIni::CIcTypeIni(std::string programFolder)
    : projectTypeNames{{"Efuse", PROJECT_EFUSE},
                       {"EFUSE", PROJECT_EFUSE},
                       {"Flash", PROJECT_FLASH},
                       {"FLASH", PROJECT_FLASH},
                       {"Eeprom", PROJECT_EEPROM},
                       {"EEPROM", PROJECT_EEPROM},
                       {"SerialFlash", PROJECT_SERIALFLASH},
                       {"SERIALFLASH", PROJECT_SERIALFLASH}},
      busTypeNames{{"USB", BUS_USB}, {"PCIE", BUS_PCIE}},
      programFolder_(std::move(programFolder)) {}

CIcTypeIni::~CIcTypeIni() = default;

void CIcTypeIni::LoadUserSetting() {
  TraceScope trace("CIcTypeIni::LoadUserSetting", kTraceFrontEnd);
  // Cleared first, so that without a settings object no earlier name survives to sway the choice.
  profileName.clear();
  if (g_pSettingsIni != nullptr) {
    profileName = g_pSettingsIni->GetString(kSettingsSection, kIniNameEntry, "");
  }
}

void CIcTypeIni::ListIniFiles() {
  iniFiles.clear();
  for (const auto& entry : platform::ListFolder(programFolder_, "*.ini")) {
    if (entry.isDirectory) continue;
    // Only the exact name is the settings file; "Config.ini" is a candidate.
    if (entry.name == "config.ini") continue;
    iniFiles.push_back(entry.name);
  }
}

void CIcTypeIni::SelectIniFile() {
  Clear();
  if (iniFiles.empty()) {
    profileName.clear();
    return;
  }
  // A single candidate wins even when the settings remember another name.
  if (iniFiles.size() == 1) {
    profileName = iniFiles.front();
  } else {
    bool listed = false;
    // The remembered name counts only while its file is still listed, compared byte for byte: with
    // "a.ini" and "c.ini" present, a remembered "b.ini" gives way to "a.ini".
    for (const auto& name : iniFiles) listed = listed || name == profileName;
    if (!listed) profileName = iniFiles.front();
  }
  SetPath(programFolder_ + profileName);
  // A profile that cannot be read leaves every lookup at its default.
  Load();
}

void CIcTypeIni::Parse_ProjectType() {
  TraceScope trace("CIcTypeIni::Parse_ProjectType", kTraceFrontEnd);
  const int32_t section = FindSection(kProfileConfigSection);

  const auto project = projectTypeNames.find(GetString(section, "Project Type", ""));
  // An absent or unknown name keeps the global's current value, as with the bus below; the IC name
  // and the customize values are overwritten with their defaults instead.
  if (project != projectTypeNames.end()) g_nProjectType = project->second;
  const auto bus = busTypeNames.find(GetString(section, "Bus Type", ""));
  if (bus != busTypeNames.end()) g_nBusType = bus->second;

  g_strIcName = GetString(section, "Ic Name", "");
  g_nCustomizeSilence = GetInt(section, "Customize Silence", 0);
  g_nCustomizeUI = GetInt(section, "Customize UI", 0);

  TraceLine(trace, "PROJECT_ProjectType : %d\n", g_nProjectType);
  TraceLine(trace, "PROJECT_BusType : %d\n", g_nBusType);
  TraceLine(trace, "Customize UI : %d\n", g_nCustomizeUI);
}

void CIcTypeIni::SaveUserSetting() {
  if (g_pSettingsIni == nullptr) return;
  g_pSettingsIni->SetString(kSettingsSection, kIniNameEntry, profileName, true);
}

// Looks the entry up on each call instead of keeping a decoded copy, so it follows whichever
// profile g_pIcTypeIni points to at that moment.
int32_t GetWaitTime() {
  if (g_pIcTypeIni == nullptr) return 5000;
  return g_pIcTypeIni->GetInt(kProfileConfigSection, "Wait Time", 5000);
}
