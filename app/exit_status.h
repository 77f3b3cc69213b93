// How a result code becomes a POSIX exit status and the last error line.
#pragma once

#include <cstdint>
#include <string>

// Exit status of a dialog run that found no display to show the dialog on.
constexpr int kNoDisplayExitStatus = 2;
// Exit status of a dialog run whose dialog module (AmbrevoDialog.so) is
// missing or cannot be loaded. Like 2, no result code maps to it.
constexpr int kNoDialogModuleExitStatus = 3;

// The low 8 bits, or 1 when those are 0 and the code is not.
int ExitStatusFor(uint32_t resultCode);

// "error NNNNN: <message text>\n"; line breaks inside the text become blanks
// so that the error stays on one line.
std::string ErrorLine(uint32_t resultCode);
