/*
 * Turns the failures of a finished run into lines on standard error and hands back the code the
 * run ends with.
 */
#include "devices/runs/run_summary.h"

#include "platform/console.h"
#include "res/strings.h"

std::string UnitFailureText(const UnitFailure& failure) {
  std::string text = LoadStringTextOneLine(failure.code);
  // A stop takes precedence: with both flags set, the text says nothing of a removal.
  if (failure.stopped) return "Stopped by the operator: " + text;
  if (failure.removed) text += " The hub was removed during its update.";
  return text;
}

uint32_t ReportRunAccount(const RunSummary& summary) {
  for (const UnitFailure& failure : summary.failures) {
    std::string line = summary.station ? "slot " + std::to_string(failure.slot + 1) + ", " : "";
    line += "hub " + failure.location + ": error " + std::to_string(failure.code) + ": " +
            UnitFailureText(failure) + "\n";
    platform::WriteStderr(line);
  }
  return summary.ResultCode();
}
