// A check that could end the process (a toolkit that aborts when it cannot
// start) run in a child process instead, so that the program itself goes on
// and can say what went wrong.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace platform {

// How long a check in a child may take by default: a toolkit that cannot
// reach its display gives up well within it.
constexpr uint32_t kChildCheckLimitMs = 20000;

// Runs `check` in a forked child whose standard error goes into a pipe, and
// waits for it, at most `timeLimitMs` on the platform clock: a child still
// running then is killed and the check failed. True when the child ended with
// status 0. `said` receives what the child wrote to standard error, or, when
// it wrote nothing and failed, how it ended. The child never returns into the
// caller's code: it ends with the status `check` returned, without running
// exit handlers, and writes no core file.
bool CheckInChildProcess(const std::function<int()>& check, std::string* said,
                         uint32_t timeLimitMs = kChildCheckLimitMs);

// Ends the process at once with `status`, without exit handlers: for a child
// of CheckInChildProcess, or a process that a library is about to abort.
[[noreturn]] void EndProcessNow(int status);

}  // namespace platform
