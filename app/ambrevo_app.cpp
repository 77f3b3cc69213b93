#include "app/ambrevo_app.h"

#include <strings.h>

#include "app/dialog_module_run.h"
#include "app/profile_lifecycle.h"
#include "config/ic_type_ini.h"
#include "config/settings_file.h"
#include "console/console_write.h"
#include "diag/trace_log.h"
#include "files/file_helpers.h"
#include "hubaccess/notify.h"
#include "platform/console.h"
#include "platform/stop_signals.h"
#include "res/version.h"

void OpenTraceLog() {
  const int32_t category =
      g_pSettingsIni != nullptr ? g_pSettingsIni->GetInt("Ambrevo Log", "LogCategory", 0) : 0;
  OpenTraceLogAt(GetModuleDir(), category);
}

void OpenRecord() {
  RecordSettings settings;
  settings.folder = GetModuleDir();
  settings.requireRecord = RequireRecordSetting();
  settings.database = RecordDatabaseSetting();
  settings.station = StationNameSetting();
  OpenProductionRecord(settings);
}

bool CAmbrevoApp::IsConsoleMode(const std::string& commandLine) {
  return !commandLine.empty() && strcasecmp(commandLine.c_str(), "/forcerestart") != 0;
}

bool CAmbrevoApp::InitInstance(const std::string& commandLine) {
  LoadSettingsFile();
  OpenTraceLog();
  // Before any unit: lines an earlier run could not send go now.
  OpenRecord();
  GetFileVersionText(g_szVersion, sizeof g_szVersion);
  InitProfile();
  // The profile's value reaches only the trace log.
  g_nCustomizeUI = 1;

  if (IsConsoleMode(commandLine)) {
    RunConsole(commandLine);
  } else {
    RunDialog();
  }
  return false;
}

void CAmbrevoApp::RunConsole(const std::string& commandLine) {
  g_hConsoleOut = 1;
  ConsoleWrite(std::string("\r\nQuelvane Ambrevo tool, [version ") + g_szVersion + "]\r\n", false,
               0);
  if (Parse_Arg(commandLine) == 1) {
    // Ctrl-C or SIGTERM during the command stop it like the dialog's Cancel,
    // so that the hub is closed properly; a closed terminal lets it finish.
    const platform::StopSignalScope stopSignals;
    Excute_Arg();
  } else {
    ShowUsage();
  }
  ConsoleFinishLine();
}

void CAmbrevoApp::RunDialog() {
  m_dialogRun = RunDialogModule(GetModuleDir());
}

uint32_t CAmbrevoApp::ExitInstance() {
  ReleaseProfile();
  m_recordReport = CloseProductionRecord();
  CloseTraceLog();
  SaveSettingsFile();
  return g_dwErrorCode;
}
