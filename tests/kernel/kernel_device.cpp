/*
 * Takes snapshots of USB devices from sysfs and polls them until the bus reaches an expected
 * state. MakersDevices scans the device folder afresh on each call and keeps nothing between
 * calls, so WaitForHubs can see devices come and go by calling it repeatedly through WaitUntil.
 * Attributes that cannot be read become empty strings or zeros rather than errors.
 */
#include "tests/kernel/kernel_device.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "tests/support/program_run.h"

namespace kernel_tier {
namespace {

const std::string kDevices = "/sys/bus/usb/devices/";

std::string ReadLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

std::string LinkTarget(const std::string& path) {
  char target[512];
  // readlink does not terminate the string, so one byte is held back for the zero written below.
  const ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
  if (n <= 0) return "";
  target[n] = 0;
  return target;
}

std::string BaseName(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The device whose port is at `port_path` (a sysfs folder "…/3-0:1.0/usb3-port1").
std::string DeviceAtPort(const std::string& port_path) {
  DIR* dir = opendir(kDevices.c_str());
  if (!dir) return "";
  std::string found;
  while (dirent* e = readdir(dir)) {
    const std::string name = e->d_name;
    // Names with a colon, such as "3-1:1.0", are interfaces, not devices.
    if (name.find(':') != std::string::npos || name[0] == '.') continue;
    char real_port[4096];
    const std::string port = kDevices + name + "/port";
    // Both sides of the comparison are resolved by realpath, so links to one port folder compare
    // equal; a device without a port link is skipped.
    if (!realpath(port.c_str(), real_port)) continue;
    if (real_port == port_path) found = name;
  }
  closedir(dir);
  return found;
}

}  // namespace

std::vector<KernelDevice> MakersDevices() {
  std::vector<KernelDevice> out;
  DIR* dir = opendir(kDevices.c_str());
  if (!dir) return out;
  while (dirent* e = readdir(dir)) {
    const std::string name = e->d_name;
    if (name.find(':') != std::string::npos || name[0] == '.') continue;
    const std::string base = kDevices + name + "/";
    if (ReadLine(base + "idVendor") != "2c7e") continue;
    KernelDevice d;
    d.name = name;
    d.bus = std::atoi(ReadLine(base + "busnum").c_str());
    d.address = std::atoi(ReadLine(base + "devnum").c_str());
    d.speed_mbps = std::atoi(ReadLine(base + "speed").c_str());
    d.pid = ReadLine(base + "idProduct");
    // With no driver bound the link is missing, and driver stays empty.
    d.driver = BaseName(LinkTarget(base + name + ":1.0/driver"));
    char real_peer[4096];
    const std::string peer = base + "port/peer";
    if (realpath(peer.c_str(), real_peer)) d.peer = DeviceAtPort(real_peer);
    char node[32];
    // Bus 3, address 7 gives /dev/bus/usb/003/007.
    std::snprintf(node, sizeof node, "/dev/bus/usb/%03d/%03d", d.bus, d.address);
    d.node = node;
    d.runtime_status = ReadLine(base + "power/runtime_status");
    out.push_back(d);
  }
  closedir(dir);
  // readdir promises no order. Names compare as text, so "3-10" comes before "3-2".
  std::sort(out.begin(), out.end(),
            [](const KernelDevice& a, const KernelDevice& b) { return a.name < b.name; });
  return out;
}

// The condition is tested before the deadline, so even a limit of 0 tests it once.
bool WaitUntil(const std::function<bool()>& done, int limit_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// The count must match exactly, so a surplus device also keeps it waiting. Udev is settled even
// after a timeout, which can add to limit_ms.
bool WaitForHubs(size_t count, int limit_ms) {
  const bool there = WaitUntil(
      [count] {
        const std::vector<KernelDevice> now = MakersDevices();
        return now.size() == count &&
               std::all_of(now.begin(), now.end(),
                           [](const KernelDevice& d) { return d.driver == "hub"; });
      },
      limit_ms);
  SettleUdev();
  return there;
}

void SettleUdev() {
  const char* udevadm = std::getenv("AMBREVO_UDEVADM");
  if (!udevadm || !*udevadm) return;
  testing_support::RunProgram(udevadm, {"settle", "--timeout=20"}, {"SYSTEMD_IGNORE_CHROOT=1"});
}

bool WriteAttribute(const std::string& path, const std::string& value) {
  std::ofstream out(path);
  out << value;
  // Flushing pushes the buffered value to the kernel now, so a rejected write shows in the stream
  // state returned below.
  out.flush();
  return static_cast<bool>(out);
}

}  // namespace kernel_tier
