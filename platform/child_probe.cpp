#include "platform/child_probe.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "platform/clock.h"

namespace platform {

void EndProcessNow(int status) {
  _exit(status);
}

namespace {

// Pause between two looks at a running child.
constexpr uint32_t kChildPollMs = 10;

// Appends what the pipe holds now; false once it is at its end.
bool DrainPipe(int fd, std::string* text) {
  char buffer[512];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) {
      text->append(buffer, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }
}

// Waits for the child, reading what it says, until it has ended or the time
// is up; then kills it. The status of its end, or -1 when it was killed.
int WaitForChild(pid_t child, int fd, uint32_t timeLimitMs, std::string* text) {
  const uint32_t start = TickMs();
  bool open = true;
  int status = 0;
  for (;;) {
    if (open) open = DrainPipe(fd, text);
    const pid_t ended = waitpid(child, &status, WNOHANG);
    if (ended == child) {
      // Whatever it wrote before it ended is in the pipe already.
      if (open) DrainPipe(fd, text);
      return status;
    }
    if (ended < 0 && errno != EINTR) return status;
    if (TickMs() - start >= timeLimitMs) {
      kill(child, SIGKILL);
      while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
      }
      return -1;
    }
    SleepMs(kChildPollMs);
  }
}

}  // namespace

bool CheckInChildProcess(const std::function<int()>& check, std::string* said,
                         uint32_t timeLimitMs) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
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
    // The child writes as an ordinary standard error would, waiting when the
    // pipe is full.
    fcntl(fds[1], F_SETFL, 0);
    dup2(fds[1], STDERR_FILENO);
    _exit(check());
  }
  close(fds[1]);
  std::string text;
  const int status = WaitForChild(child, fds[0], timeLimitMs, &text);
  close(fds[0]);
  if (status < 0) {
    if (said != nullptr) {
      *said = "the check did not end within " + std::to_string(timeLimitMs / 1000) + " s";
    }
    return false;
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
