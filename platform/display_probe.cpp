/*
 * Probes for a display server by connecting to its socket and closing it again, without speaking
 * the X or Wayland protocol. DisplayServerAnswers reads the environment and tries Wayland first,
 * then X. Both turn their setting into a socket path or a host and port, and ConnectWithin bounds
 * the wait for each connection. Failures are gathered in the caller's text, separated by
 * semicolons.
 */
#include "platform/display_probe.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace platform {
namespace {

// A display on another host may be slow to answer, but one that takes longer
// than this is no use to an operator either.
constexpr int kConnectTimeoutMs = 2000;

// Connects without blocking longer than the time-out; true once connected.
bool ConnectWithin(int fd, const sockaddr* address, socklen_t length) {
  // Non-blocking mode makes connect return at once, so that poll can limit the wait. The
  // descriptor keeps this mode, which does not matter to callers that only close it.
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) return false;
  if (connect(fd, address, length) == 0) return true;
  if (errno != EINPROGRESS) return false;
  pollfd wait = {fd, POLLOUT, 0};
  int ready;
  do {
    ready = poll(&wait, 1, kConnectTimeoutMs);
  } while (ready < 0 && errno == EINTR);
  if (ready != 1) return false;
  int error = 0;
  socklen_t size = sizeof error;
  // poll also reports the socket as ready when the connection was refused; only SO_ERROR tells the
  // two apart.
  return getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
}

// `abstractName` selects the abstract namespace (no file in the tree).
bool LocalSocketAnswers(const std::string& path, bool abstractName) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // An abstract name starts with a NUL byte. The address is zeroed, so copying the name one byte
  // further on leaves that NUL in place.
  const size_t offset = abstractName ? 1 : 0;
  // One byte is kept for the NUL, in front or at the end: with the 108-byte sun_path of Linux, a
  // file path may have at most 107 bytes.
  if (path.size() + offset >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path + offset, path.data(), path.size());
  // An abstract name is matched with its exact length: no terminating NUL.
  const socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset +
                                                  path.size() + (abstractName ? 0 : 1));
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const bool answered = ConnectWithin(fd, reinterpret_cast<const sockaddr*>(&address), length);
  close(fd);
  return answered;
}

bool TcpAnswers(const std::string& host, int port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return false;
  bool answered = false;
  // A host name may resolve to several addresses, IPv6 and IPv4 for instance. The first one that
  // accepts ends the loop, and each attempt has its own time-out.
  for (const addrinfo* a = found; a != nullptr && !answered; a = a->ai_next) {
    const int fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    // An address family the system does not support is passed over, as a later address may still
    // work.
    if (fd < 0) continue;
    answered = ConnectWithin(fd, a->ai_addr, a->ai_addrlen);
    close(fd);
  }
  freeaddrinfo(found);
  return answered;
}

void Add(std::string* tried, const std::string& what) {
  if (tried == nullptr) return;
  if (!tried->empty()) *tried += "; ";
  *tried += what;
}

const char* Environment(const char* name) {
  // A variable set to an empty string counts as unset.
  const char* value = std::getenv(name);
  return value != nullptr && value[0] != '\0' ? value : nullptr;
}

}  // namespace

bool XServerAnswers(const std::string& display, std::string* tried) {
  // The last colon is the separator, because an IPv6 host contains colons itself. For "box:10.0"
  // the host is "box", the rest "10.0" and the digits "10", which leads to port 6010.
  const size_t colon = display.rfind(':');
  const std::string host = colon == std::string::npos ? "" : display.substr(0, colon);
  const std::string rest = colon == std::string::npos ? "" : display.substr(colon + 1);
  const std::string digits = rest.substr(0, rest.find('.'));
  // The limit of five digits keeps the number well within an int for atoi and for the addition of
  // 6000.
  const bool numbered = !digits.empty() && digits.size() <= 5 &&
                        digits.find_first_not_of("0123456789") == std::string::npos;
  if (!numbered) {
    Add(tried, "DISPLAY=" + display + " names no display");
    return false;
  }
  const int number = std::atoi(digits.c_str());
  // A host part that starts with a slash is taken as the path of the socket itself, and the
  // display number then plays no part.
  if (!host.empty() && host[0] == '/') {
    if (LocalSocketAnswers(host, false)) return true;
    Add(tried, "no X server answers at " + host);
    return false;
  }
  if (host.empty() || host == "unix") {
    const std::string path = "/tmp/.X11-unix/X" + digits;
    if (LocalSocketAnswers(path, true) || LocalSocketAnswers(path, false)) return true;
    Add(tried, "no X server answers at " + path + " (DISPLAY=" + display + ")");
    return false;
  }
  const int port = 6000 + number;
  // Five digits can still exceed the port range: display 99999 would give 105999, which is
  // reported without a connection attempt.
  if (port <= 65535 && TcpAnswers(host, port)) return true;
  Add(tried, "no X server answers at " + host + " port " + std::to_string(port) +
                 " (DISPLAY=" + display + ")");
  return false;
}

bool WaylandCompositorAnswers(const std::string& name, const std::string& runtimeDir,
                              std::string* tried) {
  if (name.empty()) return false;
  if (name[0] != '/' && runtimeDir.empty()) {
    Add(tried, "WAYLAND_DISPLAY=" + name + " but XDG_RUNTIME_DIR is unset");
    return false;
  }
  const std::string path = name[0] == '/' ? name : runtimeDir + "/" + name;
  if (LocalSocketAnswers(path, false)) return true;
  Add(tried, "no Wayland compositor answers at " + path);
  return false;
}

bool DisplayServerAnswers(std::string* tried) {
  const char* display = Environment("DISPLAY");
  const char* wayland = Environment("WAYLAND_DISPLAY");
  const char* runtimeDir = Environment("XDG_RUNTIME_DIR");
  // When Wayland does not answer, its reason stays in tried even if the X server then does, so the
  // text means something only after a false result.
  if (wayland != nullptr &&
      WaylandCompositorAnswers(wayland, runtimeDir != nullptr ? runtimeDir : "", tried))
    return true;
  return display != nullptr && XServerAnswers(display, tried);
}

}  // namespace platform
