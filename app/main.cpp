#include <cstdint>
#include <string>

#include "app/ambrevo_app.h"
#include "app/exit_status.h"
#include "platform/console.h"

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
  theApp.InitInstance(commandLine);
  const uint32_t result = theApp.ExitInstance();
  // Nothing ran, so the result code is 0; the status must still say so.
  if (theApp.DialogUnavailable()) return kNoDisplayExitStatus;
  if (theApp.DialogModuleMissing()) return kNoDialogModuleExitStatus;
  const RecordCloseReport& record = theApp.RecordReport();
  platform::WriteStderr(RecordDatabaseNotice(record));
  platform::WriteStderr(RecordFailureLines(record, result == 0));
  if (result != 0) platform::WriteStderr(ErrorLine(result));
  if (result == 0 && !record.unwrittenLines.empty()) return kRecordNotWrittenExitStatus;
  return ExitStatusFor(result);
}
