#include "app/ambrevo_app.h"

#include <strings.h>

#include "app/dialog_module_run.h"
#include "app/profile_lifecycle.h"
#include "config/ic_type_ini.h"
#include "config/settings_file.h"
#include "console/console_write.h"
#include "devices/dev_flow.h"
#include "devices/device_selection.h"
#include "diag/trace_log.h"
#include "files/file_helpers.h"
#include "hubaccess/hub_facts.h"
#include "hubaccess/notify.h"
#include "hubaccess/reporter.h"
#include "hubaccess/vek_fun.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/stop_signals.h"
#include "res/strings.h"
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

namespace {

// The command as the record and the JSON object name it.
std::string CommandWord(uint8_t letter) {
  switch (letter) {
    case 'C':
      return "-c";
    case 'E':
      return "-e";
    case 'H':
      return "-h";
    case 'I':
      return "-i";
    case 'M':
      return "-m";
    case 'R':
      return "-r";
    case 'S':
      return "-s";
    case 'T':
      return "-t";
    case 'V':
      return "-v";
    case 'W':
      return "-w";
    default:
      return "";
  }
}

// A command that takes a file, typed without one ("-w" at the end of the line).
bool NeedsAFile(const std::string& command) {
  if (command.size() != 2 || (command[0] != '-' && command[0] != '/')) return false;
  const char letter = static_cast<char>(command[1] | 0x20);
  return letter == 'w' || letter == 'r' || letter == 't' || letter == 'v' || letter == 'i';
}

}  // namespace

void CAmbrevoApp::RunConsole(const std::string& commandLine) {
  g_hConsoleOut = 1;
  m_console.options = SplitLeadingOptions(commandLine);
  const LeadingOptions& options = m_console.options;
  // The list is the whole output, for a script to read line by line.
  if (options.list && options.error.empty() && g_nCustomizeSilence != 1) {
    RunList();
    return;
  }
  ConsoleWrite(std::string("\r\nQuelvane Ambrevo tool, [version ") + g_szVersion + "]\r\n", false,
               0);
  if (g_nCustomizeSilence == 1) {
    // The profile closes the console to every command.
    ShowUsage();
  } else if (!options.error.empty()) {
    Reject(options.error);
  } else {
    RunConsoleCommand();
  }
  ConsoleFinishLine();
}

void CAmbrevoApp::RunConsoleCommand() {
  const LeadingOptions& options = m_console.options;
  HubLocation place;
  if (options.hasAt && !ParseHubLocation(options.at, &place)) {
    Reject("--at " + options.at + " is not a location such as 2-1.4");
    return;
  }
  if (Parse_Arg(options.command) != 1) {
    Reject(!m_strRejected.empty()        ? m_strRejected
           : options.command.empty()     ? std::string("no command given")
           : NeedsAFile(options.command) ? options.command + " needs a file name"
                                         : "no command in \"" + options.command + "\"");
    return;
  }
  if (options.hasAt && g_pDevice != nullptr) {
    uint32_t a = 0, b = 0;
    EncodeHubLocation(place, &a, &b);
    g_pDevice->PinLocation(a, b);
  }
  m_console.command = CommandWord(m_cOption);
  m_console.file = m_strFile;
  // Looking at the hub before and after costs requests of its own; only the
  // JSON object shows what they find.
  if (options.json) m_pOutcome = &m_console.outcome;
  const uint32_t start = platform::TickMs();
  {
    // Ctrl-C or SIGTERM during the command stop it like the dialog's Cancel,
    // so that the hub is closed properly; a closed terminal lets it finish.
    const platform::StopSignalScope stopSignals;
    Excute_Arg();
  }
  m_console.durationMs = platform::TickMs() - start;
  m_pOutcome = nullptr;
  if (!m_strRejected.empty()) {
    Reject(m_strRejected);
    return;
  }
  m_console.ran = m_cOption != 'H';
  if (m_cOption == 'V' && g_pDevice != nullptr) {
    m_console.verified = true;
    m_console.firstDifference = g_pDevice->m_nFirstDifference;
  }
}

void CAmbrevoApp::RunList() {
  m_console.command = "--list";
  m_console.listed = true;
  g_dwErrorCode = 0;
  CVekFun lister;
  if (!lister.LoadHubLibrary()) {
    ProcessReporter().ReportFatal(msg::kLoadLibFail);
    return;
  }
  if (!lister.ResolveFunctions()) {
    ProcessReporter().ReportFatal(msg::kLoadFunFail);
    lister.UnloadHubLibrary();
    return;
  }
  m_console.hubs = ListHubs(lister);
  lister.UnloadHubLibrary();
  if (m_console.options.json) return;
  for (const ListedHub& hub : m_console.hubs) ConsoleWrite(ListLine(hub), false, kConsoleDefault);
}

void CAmbrevoApp::Reject(const std::string& reason) {
  m_console.badCommandLine = reason;
  m_console.command.clear();
  m_console.ran = false;
  // Not on standard output: a script that reads it must not take the usage
  // text for the result of a command.
  ConsoleFinishLine();
  platform::WriteStderr(std::string(UsageText()) + CompanionLines());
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
