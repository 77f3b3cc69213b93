// An X display that accepts connections but cannot be used, as a stale
// forwarded display or a server that refuses the authorization is: served by
// a child process on the abstract local socket of a display number, so that
// no file and no real X server is needed.
#pragma once

#include <sys/types.h>

#include <string>

namespace bench_e2e {

class UnusableXDisplay {
 public:
  enum class Behaviour {
    kClosesAtOnce,          // accepts and closes, like a forwarding whose far end is gone
    kRefusesAuthorization,  // answers the connection set-up with "Authorization required"
  };
  explicit UnusableXDisplay(Behaviour behaviour);
  // Ends the serving child.
  ~UnusableXDisplay();
  UnusableXDisplay(const UnusableXDisplay&) = delete;
  UnusableXDisplay& operator=(const UnusableXDisplay&) = delete;

  bool ok() const { return child_ > 0; }
  // The DISPLAY value that reaches it, ":N".
  const std::string& display() const { return display_; }

 private:
  std::string display_;
  pid_t child_ = -1;
};

}  // namespace bench_e2e
