#include "config/settings_file.h"

#include "files/file_helpers.h"
#include "platform/console.h"
#include "platform/files.h"

CIniFile* g_pSettingsIni = nullptr;

void LoadSettingsFile() {
  LoadSettingsFileFrom(GetModuleDir());
}

void LoadSettingsFileFrom(const std::string& programFolder) {
  if (g_pSettingsIni == nullptr) g_pSettingsIni = new CIniFile(std::string());

  std::string candidate = programFolder + "config.ini";
  if (!platform::PathExists(candidate)) {
    // An installation that renamed its settings file still finds it; the
    // folder listing is sorted, so "the first" is the same on every machine.
    const auto entries = platform::ListFolder(programFolder, "*.ini");
    if (!entries.empty()) candidate = programFolder + entries.front().name;
  }
  const std::string unsafe = platform::UnsafeProgramFile(candidate);
  // A hard link elsewhere is only read: the shutdown writes a file of its own
  // under the name, never into the other one.
  if (!unsafe.empty() &&
      (platform::IsSymbolicLink(candidate) || !platform::IsRegularFile(candidate))) {
    platform::WriteStderr(unsafe + ": the settings file is neither read nor written\n");
    // The path stays for those who name it; the save refuses to replace
    // anything but a regular file.
    g_pSettingsIni->SetPath(candidate);
    g_pSettingsIni->Clear();
    return;
  }
  if (platform::PathExists(candidate) && platform::IsReadOnly(candidate)) {
    platform::ClearReadOnly(candidate);
  }
  g_pSettingsIni->SetPath(candidate);
  // A missing or unreadable file leaves the defaults in force.
  g_pSettingsIni->Load();
}

bool IsParallelUpdate() {
  return g_pSettingsIni != nullptr &&
         g_pSettingsIni->GetInt("Ambrevo Config", "Parallel Update", 0) == 1;
}

bool IsContinuousStation() {
  return g_pSettingsIni != nullptr &&
         g_pSettingsIni->GetInt("Ambrevo Config", "Parallel Update", 0) == 2;
}

namespace {

std::string Trimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return std::string();
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

}  // namespace

std::vector<std::string> SlotLocations() {
  std::vector<std::string> locations;
  if (g_pSettingsIni == nullptr) return locations;
  const std::string text = g_pSettingsIni->GetString("Ambrevo Config", "Slot Locations", "");
  if (Trimmed(text).empty()) return locations;
  size_t from = 0;
  for (;;) {
    const size_t comma = text.find(',', from);
    locations.push_back(Trimmed(text.substr(from, comma - from)));
    if (comma == std::string::npos) break;
    from = comma + 1;
  }
  return locations;
}

void SetSlotLocations(const std::vector<std::string>& locations) {
  if (g_pSettingsIni == nullptr) return;
  std::string text;
  for (size_t n = 0; n < locations.size(); ++n) text += (n > 0 ? "," : "") + locations[n];
  g_pSettingsIni->SetString("Ambrevo Config", "Slot Locations", text, true);
}

uint32_t UnattendedUnits() {
  if (g_pSettingsIni == nullptr) return 0;
  const int32_t units = g_pSettingsIni->GetInt("Ambrevo Config", "Unattended Units", 0);
  return units > 0 ? static_cast<uint32_t>(units) : 0;
}

std::string DownloadFilePin() {
  if (g_pSettingsIni == nullptr) return std::string();
  return Trimmed(g_pSettingsIni->GetString("Ambrevo Config", "Download File SHA-256", ""));
}

int RequireRecordSetting() {
  if (g_pSettingsIni == nullptr) return -1;
  const int32_t unset = -1;
  const int32_t value = g_pSettingsIni->GetInt("Ambrevo Config", "Require Record", unset);
  return value == unset ? -1 : (value != 0 ? 1 : 0);
}

std::string RecordDatabaseSetting() {
  if (g_pSettingsIni == nullptr) return std::string();
  return Trimmed(g_pSettingsIni->GetString("Ambrevo Config", "Record Database", ""));
}

std::string StationNameSetting() {
  if (g_pSettingsIni == nullptr) return std::string();
  return Trimmed(g_pSettingsIni->GetString("Ambrevo Config", "Station Name", ""));
}

void WriteSettingsFile() {
  if (g_pSettingsIni == nullptr) return;
  // Content that does not hold every line of the file is not written back
  // over it.
  if (!g_pSettingsIni->LoadStoppedEarly() && !g_pSettingsIni->LoadDroppedLines()) {
    g_pSettingsIni->Save();
  }
}

void SaveSettingsFile() {
  if (g_pSettingsIni == nullptr) return;
  WriteSettingsFile();
  delete g_pSettingsIni;
  g_pSettingsIni = nullptr;
}
