#include "app/exit_status.h"

#include "res/strings.h"

int ExitStatusFor(uint32_t resultCode) {
  const int low = static_cast<int>(resultCode & 0xFFu);
  return (low == 0 && resultCode != 0) ? 1 : low;
}

std::string ErrorLine(uint32_t resultCode) {
  return "error " + std::to_string(resultCode) + ": " + LoadStringTextOneLine(resultCode) + "\n";
}

std::string RecordFailureLines(const RecordCloseReport& report, bool hubWritten) {
  if (report.unwrittenLines.empty()) return std::string();
  std::string text;
  // The lines themselves when no file kept them, so that a script's log
  // keeps what the record lost.
  if (report.keptIn.empty()) {
    for (const std::string& line : report.unwrittenLines) text += "unrecorded: " + line + "\n";
  }
  text += "record not written: " + report.reason;
  if (!report.keptIn.empty()) text += "; kept in " + report.keptIn + " for the next start";
  if (hubWritten) {
    text +=
        " (the hub was written; exit status " + std::to_string(kRecordNotWrittenExitStatus) + ")";
  }
  return text + "\n";
}

std::string RecordDatabaseNotice(const RecordCloseReport& report) {
  if (!report.databaseBehind) return std::string();
  return "record database: not every line is in it yet" +
         (report.databaseProblem.empty() ? std::string() : " (" + report.databaseProblem + ")") +
         "; they stay in Ambrevo-results.csv and are sent at the next start\n";
}
