// The console's verify: the medium read back as a read command reads it,
// compared with a file. Nothing is written, so a verify can follow a write on
// a line station without touching the unit again.
#include <algorithm>
#include <cstdio>
#include <vector>

#include "config/ic_type_ini.h"
#include "console/console_write.h"
#include "devices/dev_flow.h"
#include "diag/trace_log.h"
#include "res/strings.h"

int CDevFlow::ReadIntoDataImage() {
  return NotSupportedSilently();
}

namespace {

// Offset of the first byte where the medium does not hold the file; -1 when
// it holds all of it.
int64_t FirstDifference(const std::vector<uint8_t>& medium, const std::vector<uint8_t>& file) {
  const size_t common = std::min(medium.size(), file.size());
  for (size_t i = 0; i < common; ++i) {
    if (medium[i] != file[i]) return static_cast<int64_t>(i);
  }
  return file.size() > medium.size() ? static_cast<int64_t>(medium.size()) : -1;
}

}  // namespace

int CDevFlow::Silence_VerifyBin(const std::string& path) {
  TraceScope trace("CDevFlow::Silence_VerifyBin", kTraceDevice);
  m_nFirstDifference = -1;
  m_strFirmwarePath = path;
  if (!LoadFirmwareFile()) {
    ReportError(msg::kLoadFileDataFail);
    ConsoleWrite("Load binary file fail.\r\n", false, kConsoleRed);
    return 0;
  }
  if (ReadIntoDataImage() == 0) return 0;
  const std::string medium = LoadStringText(42010u + static_cast<uint32_t>(g_nProjectType));
  char line[160];
  m_nFirstDifference = FirstDifference(m_dataImage, m_firmwareImage);
  if (m_nFirstDifference < 0) {
    std::snprintf(line, sizeof line, "Verify: the %s holds the file's %zu bytes.\r\n",
                  medium.c_str(), m_firmwareImage.size());
    TraceLine(trace, "%s", line);
    ConsoleWrite(line, false, kConsoleGreen);
    return 1;
  }
  const auto at = static_cast<size_t>(m_nFirstDifference);
  if (at < m_dataImage.size()) {
    std::snprintf(line, sizeof line,
                  "Verify: the %s differs from the file at offset 0x%zX (0x%02X, file 0x%02X).\r\n",
                  medium.c_str(), at, m_dataImage[at], m_firmwareImage[at]);
  } else {
    std::snprintf(line, sizeof line,
                  "Verify: the file is longer than the %s, which ends at offset 0x%zX.\r\n",
                  medium.c_str(), at);
  }
  TraceLine(trace, "%s", line);
  ConsoleWrite(line, false, kConsoleRed);
  ReportError(msg::kCompareDataFail);
  return 0;
}
