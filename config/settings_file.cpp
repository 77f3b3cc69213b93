#include "config/settings_file.h"

#include "files/file_helpers.h"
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

void SaveSettingsFile() {
  if (g_pSettingsIni == nullptr) return;
  // Content that does not hold every line of the file is not written back
  // over it.
  if (!g_pSettingsIni->LoadStoppedEarly() && !g_pSettingsIni->LoadDroppedLines()) {
    g_pSettingsIni->Save();
  }
  delete g_pSettingsIni;
  g_pSettingsIni = nullptr;
}
