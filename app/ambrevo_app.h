// The application object: sets up the process-wide objects, runs exactly one
// front end and releases everything again.
#pragma once

#include <string>

#include "app/console_run.h"
#include "app/dialog_module_run.h"
#include "app/parse_arg.h"
#include "record/record_store.h"

class CConfigIni {};

class CAmbrevoApp : public CConfigIni, public CParseArg {
 public:
  // Runs set-up and the chosen front end. Always returns false, so that the
  // caller goes straight to ExitInstance.
  bool InitInstance(const std::string& commandLine);
  // Releases in reverse order and returns the result code.
  uint32_t ExitInstance();

  // True when the text chooses the console front end.
  static bool IsConsoleMode(const std::string& commandLine);

  // Dialog mode found no display to run on, or no dialog module to load;
  // the run did nothing.
  bool DialogUnavailable() const { return m_dialogRun == DialogRun::kNoDisplay; }
  bool DialogModuleMissing() const { return m_dialogRun == DialogRun::kNoModule; }

  // What the console run did; empty in dialog mode.
  const ConsoleRun& console() const { return m_console; }
  // What the production record had to say at shutdown (filled by ExitInstance).
  const RecordCloseReport& RecordReport() const { return m_recordReport; }

 private:
  void RunConsole(const std::string& commandLine);
  void RunConsoleCommand();
  void RunList();
  // Marks the run a bad command line and shows the usage text on standard error.
  void Reject(const std::string& reason);
  void RunDialog();

  DialogRun m_dialogRun = DialogRun::kRan;
  ConsoleRun m_console;
  RecordCloseReport m_recordReport;
};

// Opens the production record of the program folder with the settings of
// config.ini (Require Record, Record Database, Station Name).
void OpenRecord();

// Reads "LogCategory" from the settings and opens the trace log beside the program.
void OpenTraceLog();
