// What the kernel's sysfs says about USB devices, read without libusb: which device sits at a
// port path now, which port is the USB 2 partner of a SuperSpeed port, and which of the maker's
// hubs the kernel lists. libusb's own list follows udev events; sysfs is what it should agree
// with when those events do not come (a container, a chroot).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qshub::usb {

// A device's place by the kernel's naming: bus and port path ("2-1.4" is bus 2, ports 1, 4).
struct PortPath {
  uint8_t bus = 0;
  std::vector<uint8_t> ports;
  bool operator==(const PortPath& o) const { return bus == o.bus && ports == o.ports; }
};

// "2-1.4", or "usb2" for the root hub of bus 2.
std::string KernelName(const PortPath& path);
// Parses the name of a port device, "usb1-port3" or "1-2.4-port1", into the port path of
// whatever is plugged into that port. False for any other name.
bool ParsePortName(const std::string& name, PortPath* path);

class Sysfs {
 public:
  // `root` is the sysfs mount, "/sys" except in tests.
  explicit Sysfs(std::string root = "/sys") : root_(std::move(root)) {}

  // Whether the kernel's USB device folder can be read at all; without it nothing below can be
  // told and libusb's list is all there is.
  bool Readable() const;
  // The device address at a port path now; 0 when no device is there.
  uint8_t AddressAt(const PortPath& path) const;
  // The port path of the USB 2 partner of the port a SuperSpeed device is plugged into (the
  // port's `peer` link); false when the port has none.
  bool Usb2Partner(const PortPath& path, PortPath* partner) const;

  // Whether udevd runs on this machine (it answers on its control socket), so that libusb
  // hears of changes at all; not whether this process receives its events.
  static bool UdevRunning();
  // Whether a process listens on the control socket at `socketPath` (udevd's is
  // /run/udev/control); a socket file left behind by a process that has ended does not count.
  static bool AnswersOn(const std::string& socketPath);

  // One device of the maker's hub class as the kernel lists it.
  struct Listed {
    PortPath path;
    uint8_t address = 0;
  };
  // The hubs of vendor `vid` that the kernel lists now, in no particular order.
  std::vector<Listed> HubsOf(uint16_t vid) const;

 private:
  std::string ReadAttribute(const std::string& device, const char* name) const;

  std::string root_;
};

}  // namespace qshub::usb
