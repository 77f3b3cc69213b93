// The display check before the dialog starts: a display server that listens
// answers, one that is gone or never was does not, whatever form the
// DISPLAY value takes.
#include "platform/display_probe.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <string>

#include "tests/support/temp_folder.h"

namespace {

// A listening socket that stands for a display server.
class Listener {
 public:
  // A local socket: in the abstract namespace, or a file.
  Listener(const std::string& path, bool abstractName) {
    fd_ = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const size_t offset = abstractName ? 1 : 0;
    std::memcpy(address.sun_path + offset, path.data(), path.size());
    // As X servers and libxcb do: an abstract name has no terminating NUL.
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset +
                                               path.size() + (abstractName ? 0 : 1));
    listening_ =
        bind(fd_, reinterpret_cast<sockaddr*>(&address), length) == 0 && listen(fd_, 4) == 0;
  }
  // A TCP port on the loopback address.
  explicit Listener(int port) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    listening_ = bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                 listen(fd_, 4) == 0;
  }
  ~Listener() { close(fd_); }
  bool listening() const { return listening_; }

 private:
  int fd_ = -1;
  bool listening_ = false;
};

// A display number of this process alone, far from the ones desktops use.
int UnusedDisplayNumber() {
  return 3000 + static_cast<int>(getpid() % 20000);
}

}  // namespace

TEST(DisplayProbeTest, AnXServerAnswersOnItsLocalSocketOrItsPort) {
  const int n = UnusedDisplayNumber();
  const std::string number = std::to_string(n);
  const Listener local("/tmp/.X11-unix/X" + number, true);
  ASSERT_TRUE(local.listening());
  for (const std::string& display : {":" + number, ":" + number + ".0", "unix:" + number}) {
    std::string tried;
    EXPECT_TRUE(platform::XServerAnswers(display, &tried)) << display << ": " << tried;
  }

  // Forwarded displays of ssh sessions live on TCP ports from 6010 on.
  for (int offset = 10; offset < 60; ++offset) {
    const Listener forwarded(6000 + offset);
    if (!forwarded.listening()) continue;
    std::string tried;
    EXPECT_TRUE(platform::XServerAnswers("localhost:" + std::to_string(offset) + ".0", &tried))
        << tried;
    break;
  }
}

TEST(DisplayProbeTest, NobodyAnsweringIsSaidWithWhereItWasTried) {
  const std::string number = std::to_string(UnusedDisplayNumber() + 1);
  struct Case {
    std::string display;
    std::string said;
  } cases[] = {
      {":" + number,
       "no X server answers at /tmp/.X11-unix/X" + number + " (DISPLAY=:" + number + ")"},
      {"127.0.0.1:" + std::to_string(59000 - 6000),
       "no X server answers at 127.0.0.1 port 59000 (DISPLAY=127.0.0.1:53000)"},
      {"localhost", "DISPLAY=localhost names no display"},
      {":x", "DISPLAY=:x names no display"},
  };
  for (const Case& c : cases) {
    std::string tried;
    EXPECT_FALSE(platform::XServerAnswers(c.display, &tried)) << c.display;
    EXPECT_EQ(tried, c.said);
  }
}

TEST(DisplayProbeTest, AWaylandCompositorAnswersOnItsSocket) {
  testing_support::TempFolder runtime;
  const Listener compositor(runtime / "wayland-7", false);
  ASSERT_TRUE(compositor.listening());
  std::string tried;
  EXPECT_TRUE(platform::WaylandCompositorAnswers("wayland-7", runtime.path(), &tried)) << tried;
  EXPECT_TRUE(platform::WaylandCompositorAnswers(runtime / "wayland-7", "", &tried)) << tried;

  EXPECT_FALSE(platform::WaylandCompositorAnswers("wayland-8", runtime.path(), &tried));
  EXPECT_NE(tried.find("no Wayland compositor answers at " + runtime.path()), std::string::npos);
  tried.clear();
  EXPECT_FALSE(platform::WaylandCompositorAnswers("wayland-7", "", &tried));
  EXPECT_EQ(tried, "WAYLAND_DISPLAY=wayland-7 but XDG_RUNTIME_DIR is unset");
}
