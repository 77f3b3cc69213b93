// How a result code becomes a POSIX exit status and the last error line.
#pragma once

#include <cstdint>
#include <string>

#include "record/record_store.h"

// Exit status of a dialog run that found no display to show the dialog on.
constexpr int kNoDisplayExitStatus = 2;
// Exit status of a dialog run whose dialog module (AmbrevoDialog.so) is
// missing or cannot be loaded. Like 2, no result code maps to it.
constexpr int kNoDialogModuleExitStatus = 3;

// Exit status of a run that wrote a hub but could not write its line of the
// production record (Require Record): "written, not recorded", told apart
// from success and from a failed write. No result code maps to it: the
// message ids' low 8 bits never give 75, and 75 is EX_TEMPFAIL of
// sysexits.h, a failure that a later try may mend (the line is written once
// the record can take it).
constexpr int kRecordNotWrittenExitStatus = 75;

// The lines standard error ends with when the record failed: each line that
// reached no file (neither the CSV nor the pending file), then the reason and
// where the lines wait. `hubWritten`: the command itself
// succeeded, so the reason is the last line and names the exit status.
std::string RecordFailureLines(const RecordCloseReport& report, bool hubWritten);

// The notice for lines the record database has not taken yet; empty when it
// has them all.
std::string RecordDatabaseNotice(const RecordCloseReport& report);

// The low 8 bits, or 1 when those are 0 and the code is not.
int ExitStatusFor(uint32_t resultCode);

// "error NNNNN: <message text>\n"; line breaks inside the text become blanks
// so that the error stays on one line.
std::string ErrorLine(uint32_t resultCode);
