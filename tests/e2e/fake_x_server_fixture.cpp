#include "tests/e2e/fake_x_server_fixture.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>

namespace bench_e2e {
namespace {

// The set-up failure an X server sends: failed, reason length, protocol
// 11.0, length of the padded reason in 4-byte units, then the reason.
void RefuseSetUp(int fd) {
  char request[512];
  if (read(fd, request, sizeof request) <= 0) return;
  static const char kReason[] = "Authorization required";
  const size_t length = sizeof kReason - 1;
  const size_t padded = (length + 3) / 4 * 4;
  unsigned char reply[8 + 32] = {};
  reply[0] = 0;
  reply[1] = static_cast<unsigned char>(length);
  reply[2] = 11;
  reply[6] = static_cast<unsigned char>(padded / 4);
  std::memcpy(reply + 8, kReason, length);
  if (write(fd, reply, 8 + padded) < 0) return;
}

}  // namespace

UnusableXDisplay::UnusableXDisplay(Behaviour behaviour) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  // A display number no real server of this machine is likely to use.
  for (int number = 4000 + getpid() % 20000; number < 4000 + getpid() % 20000 + 50; ++number) {
    const std::string name = "/tmp/.X11-unix/X" + std::to_string(number);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    const socklen_t length =
        static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0) {
      display_ = ":" + std::to_string(number);
      break;
    }
  }
  if (display_.empty() || listen(fd, 16) != 0) {
    close(fd);
    return;
  }
  child_ = fork();
  if (child_ == 0) {
    // Goes with the test process, however that ends.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    for (;;) {
      const int peer = accept(fd, nullptr, nullptr);
      if (peer < 0) continue;
      if (behaviour == Behaviour::kRefusesAuthorization) RefuseSetUp(peer);
      close(peer);
    }
  }
  close(fd);
}

UnusableXDisplay::~UnusableXDisplay() {
  if (child_ <= 0) return;
  kill(child_, SIGKILL);
  waitpid(child_, nullptr, 0);
}

}  // namespace bench_e2e
