#include "tests/support/capture_stdout.h"

#include <fcntl.h>
#include <unistd.h>

#include "tests/support/temp_folder.h"

namespace testing_support {

std::string CaptureStdout(const std::function<void()>& body) {
  TempFolder folder;
  const std::string path = folder / "stdout";
  const int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const int saved = dup(STDOUT_FILENO);
  dup2(file, STDOUT_FILENO);
  close(file);
  body();
  dup2(saved, STDOUT_FILENO);
  close(saved);
  return folder.ReadText("stdout");
}

}  // namespace testing_support
