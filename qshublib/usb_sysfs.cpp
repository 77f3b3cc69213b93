/*
 * Turns kernel device names into port paths and back, and answers questions about USB devices by
 * reading small text files and links under the sysfs root. The name parsers sit below everything
 * else: directory entries, link targets and address files all pass through ParseNumber, where 0
 * means "not valid", since no bus, port or address in use is 0. Nothing is cached, so each answer
 * reflects the moment of its read, and a device that vanishes midway shows up as an empty
 * attribute rather than an error. The udevd probe at the end stands apart and uses a socket.
 */
#include "qshublib/usb_sysfs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace qshub::usb {
namespace {

// A decimal number of 1..255 at the start of `text`, up to `end`; 0 when there is none.
unsigned ParseNumber(const std::string& text, size_t begin, size_t end) {
  // Three digits at most, so the sum cannot overflow; "0001" is refused too.
  if (begin >= end || end > text.size() || end - begin > 3) return 0;
  unsigned value = 0;
  for (size_t i = begin; i < end; ++i) {
    if (text[i] < '0' || text[i] > '9') return 0;
    value = value * 10 + static_cast<unsigned>(text[i] - '0');
  }
  // "256" to "999" pass the length check but would be cut to a wrong byte by the callers' casts,
  // so they give 0.
  return value <= 255 ? value : 0;
}

// "2-1.4" or "usb2" into a port path; false for interfaces ("2-1:1.0") and anything else.
bool ParseDeviceName(const std::string& name, PortPath* path) {
  PortPath parsed;
  if (name.compare(0, 3, "usb") == 0) {
    parsed.bus = static_cast<uint8_t>(ParseNumber(name, 3, name.size()));
    if (parsed.bus == 0) return false;
    *path = parsed;
    return true;
  }
  const size_t dash = name.find('-');
  if (dash == std::string::npos) return false;
  parsed.bus = static_cast<uint8_t>(ParseNumber(name, 0, dash));
  if (parsed.bus == 0) return false;
  size_t begin = dash + 1;
  for (;;) {
    size_t end = name.find('.', begin);
    if (end == std::string::npos) end = name.size();
    const unsigned port = ParseNumber(name, begin, end);
    // An interface fails here: in "2-1:1.0" the first piece is "1:1", whose colon is no digit.
    // Empty pieces, as in "2-" or "2-1.", give 0 as well.
    if (port == 0 || parsed.ports.size() >= 7) return false;
    parsed.ports.push_back(static_cast<uint8_t>(port));
    if (end == name.size()) break;
    begin = end + 1;
  }
  *path = parsed;
  return true;
}

}  // namespace

std::string KernelName(const PortPath& path) {
  if (path.ports.empty()) return "usb" + std::to_string(path.bus);
  std::string name = std::to_string(path.bus) + "-";
  for (size_t i = 0; i < path.ports.size(); ++i) {
    if (i) name += '.';
    name += std::to_string(path.ports[i]);
  }
  return name;
}

bool ParsePortName(const std::string& name, PortPath* path) {
  // "1-2.4-port1" splits into hub "1-2.4" and port 1, giving bus 1, ports 2, 4, 1; "usb1-port3"
  // gives bus 1, port 3.
  const size_t at = name.rfind("-port");
  if (at == std::string::npos) return false;
  PortPath hub;
  const unsigned port = ParseNumber(name, at + 5, name.size());
  if (port == 0 || !ParseDeviceName(name.substr(0, at), &hub) || hub.ports.size() >= 7)
    return false;
  hub.ports.push_back(static_cast<uint8_t>(port));
  *path = hub;
  return true;
}

std::string Sysfs::ReadAttribute(const std::string& device, const char* name) const {
  const std::string file = root_ + "/bus/usb/devices/" + device + "/" + name;
  int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::string();
  char text[32];
  const ssize_t n = read(fd, text, sizeof text - 1);
  close(fd);
  if (n <= 0) return std::string();
  std::string value(text, static_cast<size_t>(n));
  while (!value.empty() && (value.back() == '\n' || value.back() == ' ')) value.pop_back();
  return value;
}

bool Sysfs::Readable() const {
  DIR* dir = opendir((root_ + "/bus/usb/devices").c_str());
  if (!dir) return false;
  closedir(dir);
  return true;
}

uint8_t Sysfs::AddressAt(const PortPath& path) const {
  const std::string text = ReadAttribute(KernelName(path), "devnum");
  return static_cast<uint8_t>(ParseNumber(text, 0, text.size()));
}

// *partner is written only on success. The transport's scan relies on this: it presets the
// device's own path and ignores the result.
bool Sysfs::Usb2Partner(const PortPath& path, PortPath* partner) const {
  // The device's `port` link leads to its port device, whose `peer` link leads to the partner
  // port; that one's name alone tells the partner's port path.
  const std::string link = root_ + "/bus/usb/devices/" + KernelName(path) + "/port/peer";
  char target[512];
  const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
  if (n <= 0) return false;
  // readlink adds no terminating zero, so the length comes from its result.
  const std::string text(target, static_cast<size_t>(n));
  const size_t slash = text.rfind('/');
  return ParsePortName(slash == std::string::npos ? text : text.substr(slash + 1), partner);
}

std::vector<Sysfs::Listed> Sysfs::HubsOf(uint16_t vid) const {
  std::vector<Listed> hubs;
  DIR* dir = opendir((root_ + "/bus/usb/devices").c_str());
  if (!dir) return hubs;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    Listed hub;
    // Root hubs parse with no ports and are skipped here, along with interfaces and the "." and
    // ".." entries.
    if (!ParseDeviceName(name, &hub.path) || hub.path.ports.empty()) continue;
    const std::string vendor = ReadAttribute(name, "idVendor");
    // The empty check matters because strtoul turns an empty text into 0, which would match a
    // `vid` of 0.
    if (vendor.empty() || std::strtoul(vendor.c_str(), nullptr, 16) != vid) continue;
    if (std::strtoul(ReadAttribute(name, "bDeviceClass").c_str(), nullptr, 16) != 9) continue;
    const std::string address = ReadAttribute(name, "devnum");
    hub.address = static_cast<uint8_t>(ParseNumber(address, 0, address.size()));
    // Address 0 means the device went away between the reads.
    if (hub.address != 0) hubs.push_back(std::move(hub));
  }
  closedir(dir);
  return hubs;
}

}  // namespace qshub::usb

namespace qshub::usb {

bool Sysfs::UdevRunning() {
  return AnswersOn("/run/udev/control");
}

// udevd's control socket outlives a udevd that has stopped: only a connection tells.
bool Sysfs::AnswersOn(const std::string& socketPath) {
  // The type must match the listener's: connecting to a Unix socket of another type fails even
  // when a process is listening.
  const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
  const bool listening =
      connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return listening;
}

}  // namespace qshub::usb
