/*
 * Points a descriptor at a file in a temporary folder while a callback runs, then puts the
 * descriptor back and returns the file's text.
 */
#include "tests/support/capture_stdout.h"

#include <fcntl.h>
#include <unistd.h>

#include "tests/support/temp_folder.h"

namespace testing_support {

namespace {

std::string Capture(int stream, const std::function<void()>& body) {
  TempFolder folder;
  const std::string path = folder / "captured";
  const int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // A duplicate keeps the original stream open, since the next dup2 closes what the descriptor
  // held.
  const int saved = dup(stream);
  dup2(file, stream);
  close(file);
  body();
  dup2(saved, stream);
  close(saved);
  return folder.ReadText("captured");
}

}  // namespace

std::string CaptureStdout(const std::function<void()>& body) {
  return Capture(STDOUT_FILENO, body);
}

std::string CaptureStderr(const std::function<void()>& body) {
  return Capture(STDERR_FILENO, body);
}

}  // namespace testing_support
