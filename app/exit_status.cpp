/*
 * Maps a result code to an exit status (1041 to 17, 256 to 1) and to an error line.
 */
#include "app/exit_status.h"

#include "res/strings.h"

int ExitStatusFor(uint32_t resultCode) {
  const int low = static_cast<int>(resultCode & 0xFFu);
  return (low == 0 && resultCode != 0) ? 1 : low;
}

std::string ErrorLine(uint32_t resultCode) {
  return "error " + std::to_string(resultCode) + ": " + LoadStringTextOneLine(resultCode) + "\n";
}
