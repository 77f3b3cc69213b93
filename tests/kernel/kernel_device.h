// What the guest's kernel shows of the maker's USB devices, read from sysfs as udev and libusb
// read it: where each device sits, its address, the driver bound to its hub interface, the
// `peer` of its port and the owner and mode of its device node.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace kernel_tier {

struct KernelDevice {
  std::string name;  // the kernel's name, "3-1"
  int bus = 0;
  int address = 0;
  int speed_mbps = 0;
  std::string pid;             // "0620"
  std::string driver;          // of interface 1.0: "hub" when the hub driver has it
  std::string peer;            // the kernel name of the device at the peer port, if any
  std::string node;            // /dev/bus/usb/BBB/DDD
  std::string runtime_status;  // power/runtime_status
};

// The maker's devices now, ordered by name.
std::vector<KernelDevice> MakersDevices();

// Polls until `done` or `limit_ms` have passed; the last answer.
bool WaitUntil(const std::function<bool()>& done, int limit_ms);

// Waits until `count` of the maker's devices are enumerated with the hub driver bound to them,
// and udev has handled their events.
bool WaitForHubs(size_t count, int limit_ms);

// Lets udevd finish the events it has (udevadm settle).
void SettleUdev();

// Writes a sysfs attribute; false when it cannot.
bool WriteAttribute(const std::string& path, const std::string& value);

}  // namespace kernel_tier
