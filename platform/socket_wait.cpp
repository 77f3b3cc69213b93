/*
 * Lets one thread end another's wait on a socket by polling an eventfd beside it. The eventfd
 * stays readable from Raise() until Lower() resets its counter, so a wait begun before Lower()
 * returns kWoken at once.
 */
#include "platform/socket_wait.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

SocketWake::SocketWake() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

SocketWake::~SocketWake() {
  if (fd_ >= 0) close(fd_);
}

void SocketWake::Raise() {
  const uint64_t one = 1;
  if (fd_ >= 0 && write(fd_, &one, sizeof one) < 0) {
    // The counter is already as high as it goes: it is raised.
  }
}

void SocketWake::Lower() {
  uint64_t value = 0;
  if (fd_ >= 0 && read(fd_, &value, sizeof value) < 0) {
    // Nothing was raised.
  }
}

WaitResult WaitForSocket(int socket, bool forWrite, const SocketWake& wake, uint32_t timeoutMs) {
  pollfd fds[2] = {};
  fds[0].fd = wake.fd();
  fds[0].events = POLLIN;
  fds[1].fd = socket;
  fds[1].events = forWrite ? POLLOUT : POLLIN;
  const nfds_t count = socket >= 0 ? 2 : 1;
  int n;
  do {
    n = poll(fds, count, static_cast<int>(timeoutMs));
  } while (n < 0 && errno == EINTR);
  if (n < 0) return WaitResult::kFailed;
  if (n == 0) return WaitResult::kTimedOut;
  // Tested before the socket, so a wake wins when both are ready. POLLERR or POLLHUP on the socket
  // alone falls through to kReady.
  if ((fds[0].revents & POLLIN) != 0) return WaitResult::kWoken;
  return WaitResult::kReady;
}

}  // namespace platform
