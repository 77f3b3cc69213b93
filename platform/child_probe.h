// A check that could end the process (a toolkit that aborts when it cannot
// start) run in a child process instead, so that the program itself goes on
// and can say what went wrong.
#pragma once

#include <functional>
#include <string>

namespace platform {

// Runs `check` in a forked child whose standard error goes into a pipe, and
// waits for it. True when the child ended with status 0. `said` receives what
// the child wrote to standard error, or, when it wrote nothing and failed,
// how it ended. The child never returns into the caller's code: it ends with
// the status `check` returned, without running exit handlers, and writes no
// core file.
bool CheckInChildProcess(const std::function<int()>& check, std::string* said);

// Ends the process at once with `status`, without exit handlers: for a child
// of CheckInChildProcess, or a process that a library is about to abort.
[[noreturn]] void EndProcessNow(int status);

}  // namespace platform
