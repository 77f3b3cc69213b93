// One hub controller as a USB device on the wire: its descriptors and its answers to the
// standard and hub-class requests of the default pipe, which the kernel's usbcore and hub driver
// send while they enumerate, bind and watch a hub. Vendor requests are the hub model's business
// and go to the caller. A SuperSpeed hub is served as two such devices, one per half.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace qshub::emu::usbip {

struct HubIdentity {
  uint16_t vid = 0;
  uint16_t pid = 0;
  bool super_speed = false;   // the SuperSpeed half of a USB 3 hub
  bool usb3_partner = false;  // a USB 2 device that is the other half of a USB 3 hub
  uint8_t ports = 4;          // downstream ports, all empty
  bool remote_wakeup = true;  // offers remote wakeup, without which Linux never suspends a hub
};

std::vector<uint8_t> DeviceDescriptor(const HubIdentity& id);
std::vector<uint8_t> ConfigurationDescriptor(const HubIdentity& id);
// Empty for a plain USB 2.0 hub, which has none.
std::vector<uint8_t> BosDescriptor(const HubIdentity& id);
std::vector<uint8_t> HubClassDescriptor(const HubIdentity& id);

class HubDevice {
 public:
  // Answers a vendor request: returns 0 or a negative errno as the URB's status. `data` holds
  // the setup's wLength bytes in either direction.
  using VendorHandler = std::function<int(const uint8_t setup[8], uint8_t* data)>;

  HubDevice(const HubIdentity& id, VendorHandler vendor);

  // Handles one control transfer. `data` has room for `room` bytes (the URB's buffer); the
  // result is the URB's status, and *actual the bytes moved.
  int Control(const uint8_t setup[8], uint8_t* data, uint32_t room, uint32_t* actual);

  const HubIdentity& identity() const { return id_; }

 private:
  int Standard(const uint8_t setup[8], uint8_t* data, uint32_t room, uint32_t* actual);
  int HubClass(const uint8_t setup[8], uint8_t* data, uint32_t room, uint32_t* actual);
  uint16_t PortStatus(uint16_t port) const;

  HubIdentity id_;
  VendorHandler vendor_;
  uint8_t configuration_ = 0;
  std::vector<bool> powered_;
};

}  // namespace qshub::emu::usbip
