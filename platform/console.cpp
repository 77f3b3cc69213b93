/*
 * Writes text to the standard streams by descriptor, with one loop that carries on after partial
 * writes and interruptions. DivertStdoutToStderr keeps a copy of the real standard output, which
 * WriteToStdoutCopy then writes to.
 */
#include "platform/console.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>

namespace platform {
namespace {

bool WriteFd(int fd, const std::string& text) {
  const char* p = text.data();
  size_t left = text.size();
  while (left > 0) {
    const ssize_t n = write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    // A failed write is dropped, never retried: the output has nowhere to go.
    if (n <= 0) return false;
    p += n;
    left -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

bool ConsoleSupportsEscapes() {
  const char* noColor = std::getenv("NO_COLOR");
  if (noColor != nullptr && noColor[0] != '\0') return false;
  return isatty(STDOUT_FILENO) == 1;
}

bool WriteStdout(const std::string& text) {
  return WriteFd(STDOUT_FILENO, text);
}
bool WriteStderr(const std::string& text) {
  return WriteFd(STDERR_FILENO, text);
}

int DivertStdoutToStderr() {
  // The copy must be taken before dup2 replaces the real output. Asking for 3 or higher keeps it
  // off the standard descriptors even if one is closed, and close-on-exec keeps it from programs
  // started later.
  const int copy = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  if (copy < 0) return -1;
  if (dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
    close(copy);
    return -1;
  }
  return copy;
}

bool WriteToStdoutCopy(int descriptor, const std::string& text) {
  return descriptor >= 0 && WriteFd(descriptor, text);
}

void IgnoreBrokenPipes() {
  signal(SIGPIPE, SIG_IGN);
}

}  // namespace platform
