// What the library needs from the way it reaches hubs. Two kinds exist: libusb for real hardware
// and the emulated bench; the operations above them (hub_client.h) only ever send control
// transfers, so both are driven by the same protocol code.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "qshublib/protocol.h"

namespace qshub {

struct HubIdentity {
  uint16_t vid = 0;
  uint16_t pid = 0;
  uint32_t speed = 0;  // 3 SuperSpeed, 2 high speed, 1 full speed
  uint32_t location_a = 0;
  uint32_t location_b = 0;
};

// One opened hub. Methods may be called from any thread.
class Device {
 public:
  virtual ~Device() = default;
  // Speed code. No transfer; kNoDevice once the hub has left the bus since it was opened.
  virtual protocol::Status Speed(uint32_t* speed) = 0;
  // Vendor and product id. No transfer; kNoDevice as for Speed.
  virtual protocol::Status Ids(uint16_t* vid, uint16_t* pid) = 0;
  // Location pair, stable over resets of the same hub. No transfer; kNoDevice as for Speed.
  virtual protocol::Status Location(uint32_t* a, uint32_t* b) = 0;
  // One control transfer with setup.wLength bytes of data in `data` (either direction). Blocks
  // up to 5 s. kNoDevice, kRefused (stall), kIoError, kTimeout.
  virtual protocol::Status Control(const uint8_t setup[8], uint8_t* data) = 0;
  // Gives the device up. Returns an error when the hub was gone, but releases it anyway.
  virtual protocol::Status Close() = 0;
};

class Transport {
 public:
  virtual ~Transport() = default;
  // Hubs on the bus now, in the enumeration order that Open's index counts. Empty when the
  // transport cannot work (no USB access, broken bench). Blocks for one bus scan.
  virtual std::vector<HubIdentity> Enumerate() = 0;
  // Opens the hub at an enumeration index; null when there is none or it cannot be opened.
  virtual std::unique_ptr<Device> Open(uint32_t index) = 0;
  // Why the transport could not work, for one line on standard error; empty when it could.
  virtual std::string Problem() = 0;
};

// The transport over libusb. Its context is created on first use; when libusb cannot start it
// simply finds no hubs.
std::shared_ptr<Transport> MakeUsbTransport();
// The transport over the emulated bench in `dir`.
std::shared_ptr<Transport> MakeBenchTransport(const std::string& dir);

}  // namespace qshub
