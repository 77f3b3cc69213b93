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

// Folder of the built programs and the library (set by the build).
std::string BuiltBinFolder();

// Copies `name` from the build's bin folder into `folder`, keeping its mode.
void CopyBuilt(const std::string& name, const std::string& folder);

}  // namespace testing_support
