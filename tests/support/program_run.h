// Runs a built program as a user would: in its own program folder, with a
// chosen environment, capturing standard output, standard error and the exit
// status.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace testing_support {

struct ProgramResult {
  int exitStatus = -1;  // -1 when it did not exit normally
  int signal = 0;       // the signal that ended it, or 0
  std::string out;
  std::string err;
};

// `environment` entries are "NAME=value"; they are added to a clean
// environment holding only PATH, so that a user's NO_COLOR or QSHUB_BENCH
// cannot change a test.
ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& arguments,
                         const std::vector<std::string>& environment = {},
                         const std::string& workingFolder = "");

// A program started by StartProgram: its process id and the read ends of its
// standard output and standard error. The caller reads them, closes them and
// reaps the process with FinishProgram.
struct StartedProgram {
  int pid = -1;
  int outFd = -1;
  int errFd = -1;
};

// Starts the program as RunProgram does, without waiting for it. SIGINT,
// SIGQUIT, SIGTERM, SIGHUP and SIGPIPE have their default action and no
// signal is blocked, as from an interactive shell, whatever the test run
// itself inherited.
StartedProgram StartProgram(const std::string& program, const std::vector<std::string>& arguments,
                            const std::vector<std::string>& environment = {},
                            const std::string& workingFolder = "");

// Reads what is left on the fds that are still open (-1 marks a closed one)
// into the result, closes them and waits for the process to end.
ProgramResult FinishProgram(const StartedProgram& started, ProgramResult result = {});

// Folder of the built programs and the library (set by the build).
std::string BuiltBinFolder();

// Copies `name` from the build's bin folder into `folder`, keeping its mode.
void CopyBuilt(const std::string& name, const std::string& folder);

}  // namespace testing_support
