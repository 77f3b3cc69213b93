#include "platform/stop_signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>

namespace platform {
namespace {

// Touched by the signal handler: only lock-free atomics, which are safe there.
static_assert(std::atomic<int>::is_always_lock_free, "the handler needs a lock-free flag");
std::atomic<int> g_stopRaised{0};
std::atomic<int> g_wakeWriteFd{-1};

std::atomic<bool> g_noticeTaken{false};

constexpr int kStopSignals[] = {SIGINT, SIGTERM};

// Main thread only: whether a scope is alive and what the signals did before.
bool g_scopeAlive = false;
struct sigaction g_before[3];
constexpr int kHandled[3] = {SIGINT, SIGTERM, SIGHUP};

void OnStopSignal(int signo) {
  const int savedErrno = errno;
  if (g_stopRaised.exchange(1) != 0) {
    // The second stop signal: the user insists. This signal is blocked while
    // its handler runs, so with the default action back it ends the process
    // the moment the handler returns.
    signal(signo, SIG_DFL);
    raise(signo);
  } else {
    const int fd = g_wakeWriteFd.load();
    const char byte = 1;
    // A full pipe already wakes its reader; nothing to do about a failure.
    if (fd >= 0 && write(fd, &byte, 1) < 0) {
    }
  }
  errno = savedErrno;
}

// The self-pipe, made once for the whole run so that a watcher can keep its fd.
int WakeReadFd() {
  static const int readFd = [] {
    int fds[2];
    if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) return -1;
    g_wakeWriteFd.store(fds[1]);
    return fds[0];
  }();
  return readFd;
}

}  // namespace

StopSignalScope::StopSignalScope() {
  if (g_scopeAlive) return;
  g_scopeAlive = true;
  m_bOwner = true;
  WakeReadFd();

  struct sigaction onStop {};
  onStop.sa_handler = OnStopSignal;
  // Interrupted system calls of the hub library go on as if nothing happened.
  onStop.sa_flags = SA_RESTART;
  sigemptyset(&onStop.sa_mask);
  for (const int sig : kStopSignals) sigaddset(&onStop.sa_mask, sig);

  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);

  for (int i = 0; i < 3; ++i) {
    sigaction(kHandled[i], nullptr, &g_before[i]);
    // What the process was told to ignore stays ignored.
    if (g_before[i].sa_handler == SIG_IGN) continue;
    sigaction(kHandled[i], kHandled[i] == SIGHUP ? &ignore : &onStop, nullptr);
  }
}

StopSignalScope::~StopSignalScope() {
  if (!m_bOwner) return;
  for (int i = 0; i < 3; ++i) sigaction(kHandled[i], &g_before[i], nullptr);
  g_scopeAlive = false;
}

bool IsStopSignalRaised() {
  return g_stopRaised.load() != 0;
}

bool TakeStopSignalNotice() {
  return IsStopSignalRaised() && !g_noticeTaken.exchange(true);
}

int StopSignalFd() {
  return WakeReadFd();
}

}  // namespace platform
