// Waiting on a network socket that another thread can cut short: how the
// record database's sender waits for its server without ever blocking the
// process's shutdown.
#pragma once

#include <cstdint>

namespace platform {

// A flag another thread raises to end a wait at once (an eventfd).
class SocketWake {
 public:
  SocketWake();
  ~SocketWake();
  SocketWake(const SocketWake&) = delete;
  SocketWake& operator=(const SocketWake&) = delete;
  // May be called from any thread.
  void Raise();
  // Lowers the flag again; by the waiting thread.
  void Lower();
  int fd() const { return fd_; }

 private:
  int fd_;
};

enum class WaitResult { kReady, kWoken, kTimedOut, kFailed };

// Waits until `socket` can be read (or written, with `forWrite`), `wake` is
// raised or `timeoutMs` passes. A socket of -1 waits for the signal alone.
// This wait is the kernel's (poll): the network does not run on the
// program's clock.
WaitResult WaitForSocket(int socket, bool forWrite, const SocketWake& wake, uint32_t timeoutMs);

}  // namespace platform
