/*
 * Creates the target's folders, writes the image as hex text or raw bytes, and turns either
 * failure into one error report.
 */
#include "devices/dump_file.h"

#include "console/console_write.h"
#include "files/file_helpers.h"
#include "hubaccess/reporter.h"
#include "res/strings.h"

int WriteDumpFile(Reporter& reporter, const std::string& path, const std::vector<uint8_t>& image,
                  bool asText) {
  // A copy, so that the failure line below prints the path as the caller gave it.
  std::string target = path;
  int written = CreateDirectoryPath(target);
  if (written != 0) {
    const uint32_t length = static_cast<uint32_t>(image.size());
    written = asText ? WriteHexTextFile(target, image.data(), length)
                     : WriteBinFile(target, image.data(), length);
  }
  if (written == 0) {
    ConsoleWrite("Write file " + path + " fail.\r\n", false, kConsoleRed);
    reporter.ReportError(msg::kLoadFileDataFail);
    return 0;
  }
  return 1;
}
