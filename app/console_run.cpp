#include "app/console_run.h"

#include <cinttypes>
#include <cstdio>

#include "app/exit_status.h"
#include "res/strings.h"

std::string ClosingErrorLines(const ConsoleRun& run, uint32_t resultCode) {
  if (!run.badCommandLine.empty()) return "bad command line: " + run.badCommandLine + "\n";
  if (resultCode == 0) return "";
  std::string lines;
  if (run.options.hasAt && resultCode == msg::kDetectDeviceFail) {
    lines += "no hub at location " + run.options.at + "\n";
  }
  if (run.verified && run.firstDifference >= 0) {
    char line[80];
    std::snprintf(line, sizeof line, "verify: first difference at offset 0x%" PRIX64 "\n",
                  static_cast<uint64_t>(run.firstDifference));
    lines += line;
  }
  return lines + ErrorLine(resultCode);
}
