#include <cstdint>
#include <string>

#include "app/ambrevo_app.h"
#include "app/console_run.h"
#include "app/exit_status.h"
#include "app/json_report.h"
#include "app/leading_options.h"
#include "platform/console.h"
#include "res/version.h"

namespace {
CAmbrevoApp theApp;
}

int main(int argc, char** argv) {
  platform::IgnoreBrokenPipes();
  std::string commandLine;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) commandLine += ' ';
    commandLine += argv[i];
  }
  const LeadingOptions options = SplitLeadingOptions(commandLine);
  // Before set-up: asking for the version reads and writes no file.
  if (options.version && options.error.empty()) {
    platform::WriteStdout(options.json ? JsonVersion()
                                       : std::string("ambrevo ") + FullVersionText() + "\n");
    return 0;
  }
  // From here on everything else that is printed goes to standard error, the
  // settings file's complaints included.
  const int jsonOut = options.json ? platform::DivertStdoutToStderr() : -1;

  theApp.InitInstance(commandLine);
  const uint32_t result = theApp.ExitInstance();
  // Nothing ran, so the result code is 0; the status must still say so.
  if (theApp.DialogUnavailable()) return kNoDisplayExitStatus;
  if (theApp.DialogModuleMissing()) return kNoDialogModuleExitStatus;
  const ConsoleRun& run = theApp.console();
  const RecordCloseReport& record = theApp.RecordReport();
  // A hub written whose line could not be recorded is neither a success nor
  // a failed update: a status of its own, its reason on the line before.
  const bool unrecorded = result == 0 && !record.unwrittenLines.empty();
  const int status = !run.badCommandLine.empty() ? kBadCommandLineExitStatus
                     : unrecorded                ? kRecordNotWrittenExitStatus
                                                 : ExitStatusFor(result);
  platform::WriteStderr(RecordDatabaseNotice(record));
  platform::WriteStderr(RecordFailureLines(record, result == 0));
  platform::WriteStderr(ClosingErrorLines(run, result));
  if (options.json) {
    const std::string report = JsonReport(run, result, status);
    if (jsonOut >= 0) {
      platform::WriteToStdoutCopy(jsonOut, report);
    } else {
      platform::WriteStdout(report);
    }
  }
  return status;
}
