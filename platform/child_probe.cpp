#include "platform/child_probe.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

namespace platform {

void EndProcessNow(int status) {
  _exit(status);
}

bool CheckInChildProcess(const std::function<int()>& check, std::string* said) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    if (said != nullptr) *said = std::string("no pipe for the check: ") + std::strerror(errno);
    return false;
  }
  const pid_t child = fork();
  if (child < 0) {
    if (said != nullptr) *said = std::string("the check cannot start: ") + std::strerror(errno);
    close(fds[0]);
    close(fds[1]);
    return false;
  }
  if (child == 0) {
    // An abort in the check must not leave a core file behind.
    const rlimit noCore = {0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    dup2(fds[1], STDERR_FILENO);
    _exit(check());
  }
  close(fds[1]);
  std::string text;
  char buffer[512];
  for (;;) {
    const ssize_t n = read(fds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  close(fds[0]);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  const bool passed = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  if (!passed && text.empty()) {
    text = WIFSIGNALED(status)
               ? "the check ended with signal " + std::to_string(WTERMSIG(status))
               : "the check ended with status " + std::to_string(WEXITSTATUS(status));
  }
  if (said != nullptr) *said = text;
  return passed;
}

}  // namespace platform
