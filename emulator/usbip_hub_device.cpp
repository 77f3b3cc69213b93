#include "emulator/usbip_hub_device.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace qshub::emu::usbip {
namespace {

enum : uint8_t {
  kGetStatus = 0,
  kClearFeature = 1,
  kSetFeature = 3,
  kSetAddress = 5,
  kGetDescriptor = 6,
  kGetConfiguration = 8,
  kSetConfiguration = 9,
  kGetInterface = 10,
  kSetInterface = 11,
  kSetHubDepth = 12,
  kGetPortErrorCount = 13,
  kSetSel = 48,
  kSetIsochDelay = 49,
};

enum : uint8_t {
  kDescDevice = 1,
  kDescConfiguration = 2,
  kDescString = 3,
  kDescBos = 15,
  kDescHub = 0x29,
  kDescSuperSpeedHub = 0x2A,
};

constexpr uint16_t kDeviceRemoteWakeup = 1;
constexpr uint16_t kPortFeaturePower = 8;
// A powered, empty port: USB 2 shows the power bit; a SuperSpeed port shows its own power bit
// and a link that is looking for a device (Rx.Detect). An unpowered SuperSpeed port's link is
// disabled.
constexpr uint16_t kUsb2PortPower = 0x0100;
constexpr uint16_t kSuperPortPower = 0x0200;
constexpr uint16_t kSuperLinkRxDetect = 5 << 5;
constexpr uint16_t kSuperLinkDisabled = 4 << 5;

// The hub's power-on-to-power-good time, in units of 2 ms, which the hub driver waits for.
constexpr uint8_t kPowerOnToGood = 10;

void Put16(std::vector<uint8_t>& v, uint16_t value) {
  v.push_back(static_cast<uint8_t>(value));
  v.push_back(static_cast<uint8_t>(value >> 8));
}

uint16_t Word(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

// Copies a reply into the URB's buffer, as much as the host asked for.
int Reply(const std::vector<uint8_t>& bytes, uint16_t length, uint8_t* data, uint32_t room,
          uint32_t* actual) {
  if (bytes.empty()) return -EPIPE;
  const uint32_t n = std::min<uint32_t>({static_cast<uint32_t>(bytes.size()), length, room});
  std::memcpy(data, bytes.data(), n);
  *actual = n;
  return 0;
}

}  // namespace

std::vector<uint8_t> DeviceDescriptor(const HubIdentity& id) {
  std::vector<uint8_t> d{18, kDescDevice};
  Put16(d, id.super_speed ? 0x0320 : id.usb3_partner ? 0x0210 : 0x0200);
  d.push_back(9);  // hub class
  d.push_back(0);
  d.push_back(id.super_speed ? 3 : 1);   // SuperSpeed hub, or high speed with a single TT
  d.push_back(id.super_speed ? 9 : 64);  // 2^9 bytes on SuperSpeed
  Put16(d, id.vid);
  Put16(d, id.pid);
  Put16(d, 0x0100);
  d.insert(d.end(), {0, 0, 0, 1});  // no strings, one configuration
  return d;
}

std::vector<uint8_t> ConfigurationDescriptor(const HubIdentity& id) {
  const uint16_t status_bytes = static_cast<uint16_t>((id.ports + 1 + 7) / 8);
  const uint16_t total = id.super_speed ? 9 + 9 + 7 + 6 : 9 + 9 + 7;
  std::vector<uint8_t> d{9, kDescConfiguration};
  Put16(d, total);
  // One interface, configuration 1, self-powered, perhaps with remote wakeup, no bus power drawn.
  d.insert(d.end(), {1, 1, 0, static_cast<uint8_t>(id.remote_wakeup ? 0xE0 : 0xC0), 0});
  d.insert(d.end(), {9, 4, 0, 0, 1, 9, 0, 0, 0});  // the hub interface, one endpoint
  d.insert(d.end(), {7, 5, 0x81, 3});              // its interrupt IN status-change endpoint
  Put16(d, status_bytes);
  d.push_back(12);
  if (id.super_speed) {
    d.insert(d.end(), {6, 0x30, 0, 0});  // endpoint companion: no bursts
    Put16(d, status_bytes);
  }
  return d;
}

std::vector<uint8_t> BosDescriptor(const HubIdentity& id) {
  if (!id.super_speed && !id.usb3_partner) return {};
  std::vector<uint8_t> caps{7, 0x10, 2, 0, 0, 0, 0};  // USB 2.0 extension, no LPM
  if (id.super_speed) {
    // SuperSpeed capability: full, high and SuperSpeed; no U1/U2 promises worth keeping.
    caps.insert(caps.end(), {10, 0x10, 3, 0, 0x0E, 0, 1, 0x0A, 0xFF, 0x07});
  }
  std::vector<uint8_t> d{5, kDescBos};
  Put16(d, static_cast<uint16_t>(5 + caps.size()));
  d.push_back(id.super_speed ? 2 : 1);
  d.insert(d.end(), caps.begin(), caps.end());
  return d;
}

std::vector<uint8_t> HubClassDescriptor(const HubIdentity& id) {
  // Individual port power switching and over-current protection.
  constexpr uint16_t kCharacteristics = 0x0009;
  if (id.super_speed) {
    std::vector<uint8_t> d{12, kDescSuperSpeedHub, id.ports};
    Put16(d, kCharacteristics);
    d.insert(d.end(), {kPowerOnToGood, 0, 0});
    Put16(d, 0);  // wHubDelay
    Put16(d, 0);  // no port holds a fixed device
    return d;
  }
  const uint8_t bitmap = static_cast<uint8_t>((id.ports + 1 + 7) / 8);
  std::vector<uint8_t> d{static_cast<uint8_t>(7 + 2 * bitmap), kDescHub, id.ports};
  Put16(d, kCharacteristics);
  d.insert(d.end(), {kPowerOnToGood, 0});
  d.insert(d.end(), bitmap, 0x00);  // removable devices everywhere
  d.insert(d.end(), bitmap, 0xFF);  // the power control mask of USB 1.0, all ones
  return d;
}

HubDevice::HubDevice(const HubIdentity& id, VendorHandler vendor)
    : id_(id), vendor_(std::move(vendor)), powered_(id.ports, false) {}

int HubDevice::Control(const uint8_t setup[8], uint8_t* data, uint32_t room, uint32_t* actual) {
  *actual = 0;
  const uint16_t length = Word(setup + 6);
  switch (setup[0] & 0x60) {
    case 0x00:
      return Standard(setup, data, room, actual);
    case 0x20:
      return HubClass(setup, data, room, actual);
    case 0x40: {
      if (length > room) return -EOVERFLOW;
      const int status = vendor_(setup, data);
      if (status == 0) *actual = length;
      return status;
    }
    default:
      return -EPIPE;
  }
}

int HubDevice::Standard(const uint8_t setup[8], uint8_t* data, uint32_t room, uint32_t* actual) {
  const uint8_t request = setup[1];
  const uint16_t value = Word(setup + 2);
  const uint16_t length = Word(setup + 6);
  const bool in = (setup[0] & 0x80) != 0;
  switch (request) {
    case kGetDescriptor: {
      if (!in) return -EPIPE;
      switch (value >> 8) {
        case kDescDevice:
          return Reply(DeviceDescriptor(id_), length, data, room, actual);
        case kDescConfiguration:
          if ((value & 0xFF) != 0) return -EPIPE;
          return Reply(ConfigurationDescriptor(id_), length, data, room, actual);
        case kDescString:
          // Only the language list: the descriptors name no strings.
          if ((value & 0xFF) != 0) return -EPIPE;
          return Reply({4, kDescString, 0x09, 0x04}, length, data, room, actual);
        case kDescBos:
          return Reply(BosDescriptor(id_), length, data, room, actual);
        default:
          return -EPIPE;
      }
    }
    case kGetStatus:
      // Self-powered; interfaces and endpoints have nothing to say.
      return Reply({static_cast<uint8_t>((setup[0] & 0x1F) == 0 ? 1 : 0), 0}, length, data, room,
                   actual);
    case kGetConfiguration:
      return Reply({configuration_}, length, data, room, actual);
    case kSetConfiguration:
      if ((value & 0xFF) > 1) return -EPIPE;
      configuration_ = static_cast<uint8_t>(value);
      return 0;
    case kGetInterface:
      return Reply({0}, length, data, room, actual);
    case kSetInterface:
      return value == 0 ? 0 : -EPIPE;
    case kClearFeature:
    case kSetFeature:
      // A device that does not offer remote wakeup refuses to have it set.
      if ((setup[0] & 0x1F) == 0 && value == kDeviceRemoteWakeup && !id_.remote_wakeup)
        return -EPIPE;
      return 0;
    case kSetAddress:
      return 0;
    case kSetSel:
      if (!id_.super_speed || length > room) return -EPIPE;
      *actual = length;
      return 0;
    case kSetIsochDelay:
      return id_.super_speed ? 0 : -EPIPE;
    default:
      return -EPIPE;
  }
}

uint16_t HubDevice::PortStatus(uint16_t port) const {
  const bool on = powered_[port - 1];
  if (id_.super_speed) return on ? kSuperPortPower | kSuperLinkRxDetect : kSuperLinkDisabled;
  return on ? kUsb2PortPower : 0;
}

int HubDevice::HubClass(const uint8_t setup[8], uint8_t* data, uint32_t room, uint32_t* actual) {
  const uint8_t request = setup[1];
  const uint16_t value = Word(setup + 2);
  const uint16_t index = Word(setup + 4);
  const uint16_t length = Word(setup + 6);
  const bool to_port = (setup[0] & 0x1F) == 3;
  const uint16_t port = index & 0xFF;
  if (to_port && (port < 1 || port > id_.ports)) return -EPIPE;
  switch (request) {
    case kGetDescriptor: {
      const uint8_t type = static_cast<uint8_t>(value >> 8);
      if (type != (id_.super_speed ? kDescSuperSpeedHub : kDescHub)) return -EPIPE;
      return Reply(HubClassDescriptor(id_), length, data, room, actual);
    }
    case kGetStatus: {
      // Hub status: local power good, nothing changed. Port status: power and link, no device.
      const uint16_t status = to_port ? PortStatus(port) : 0;
      return Reply({static_cast<uint8_t>(status), static_cast<uint8_t>(status >> 8), 0, 0}, length,
                   data, room, actual);
    }
    case kSetFeature:
    case kClearFeature:
      if (to_port && value == kPortFeaturePower) powered_[port - 1] = request == kSetFeature;
      return 0;
    case kSetHubDepth:
      return id_.super_speed ? 0 : -EPIPE;
    case kGetPortErrorCount:
      if (!id_.super_speed || !to_port) return -EPIPE;
      return Reply({0, 0}, length, data, room, actual);
    default:
      return -EPIPE;
  }
}

}  // namespace qshub::emu::usbip
