// What the code under test writes to standard output, caught at the file
// descriptor, so that writes that bypass the C++ streams are caught too.
#pragma once

#include <functional>
#include <string>

namespace testing_support {

// Runs `body` with file descriptor 1 sent to a temporary file and returns
// what was written there. Assertions belong after the call, when standard
// output is back.
std::string CaptureStdout(const std::function<void()>& body);
// The same for file descriptor 2.
std::string CaptureStderr(const std::function<void()>& body);

}  // namespace testing_support
