// What the library needs from the way it reaches hubs. Two kinds exist: libusb for real hardware
// and the emulated bench; the operations above them (hub_client.h) only ever send control
// transfers, so both are driven by the same protocol code.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "protocol/protocol.h"
#include "qshublib/clock.h"

namespace qshub {

struct HubIdentity {
  uint16_t vid = 0;
  uint16_t pid = 0;
  uint32_t speed = 0;  // 3 SuperSpeed, 2 high speed, 1 full speed
  uint32_t location_a = 0;
  uint32_t location_b = 0;
  // Changes whenever the hub enumerates again (USB device address, bench session), so that a
  // hub that was reset counts as a change of the bus even though its location stayed.
  uint32_t address = 0;
};

// Why an open failed, when the hub is there but cannot be had.
struct OpenProblem {
  enum Kind { kNone = 0, kNoPermission = 1, kBusy = 2, kFailed = 3 };
  Kind kind = kNone;
  std::string hub;      // which hub: "bus 1, port 2.3 (/dev/bus/usb/001/005)"
  uint32_t holder = 0;  // for kBusy: the process that holds the hub, 0 when unknown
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
  // The most data one Control() may carry; longer operations are split by the caller.
  virtual uint32_t MaxControlData() const { return 0xFFFF; }
  // Names the hub for people: where it sits on the bus. No transfer, never blocks.
  virtual std::string Describe() const = 0;
  // A file name that stays the same for the same port over resets and re-plugging.
  virtual std::string LockName() const = 0;
  // The hub's enumeration as it was opened (HubIdentity::address): another number once the hub
  // has enumerated again, after a reset or a re-plug. 0 when the transport cannot tell.
  virtual uint32_t Enumeration() const { return 0; }
};

class Transport {
 public:
  virtual ~Transport() = default;
  // Hubs on the bus now, in the enumeration order that Open's index counts. Empty when the
  // transport cannot work (no USB access, broken bench). Blocks for one bus scan.
  virtual std::vector<HubIdentity> Enumerate() = 0;
  // Opens the hub at an enumeration index, choosing and opening it within one bus scan; null
  // when there is none or it cannot be opened, with the reason in *problem when it is there.
  virtual std::unique_ptr<Device> Open(uint32_t index, OpenProblem* problem) = 0;
  // Opens the first hub at location (a, b) whose enumeration index is `from` or later, and
  // stores that index in *index; null when there is none or it cannot be opened. No other hub
  // is opened for good: the threads of a gang update open their own hubs while the others
  // reset, leave and come back. This form enumerates, opens by index and checks the place,
  // again when the bus changed in between; a transport that can choose by place within one
  // scan overrides it.
  virtual std::unique_ptr<Device> OpenAt(uint32_t a, uint32_t b, uint32_t from, uint32_t* index,
                                         OpenProblem* problem);
  // The folder of the hubs' lock files (hub_lock.h).
  virtual std::string LockFolder() = 0;
  // Why the transport could not work, for one line on standard error; empty when it could.
  virtual std::string Problem() = 0;
  // Takes the oldest note of something the transport did on its own (QsHub_GetNotice); empty
  // when there is none.
  virtual std::string TakeNotice() { return std::string(); }
  // The clock that the waits for this bus's hubs run on; it outlives the transport's devices.
  virtual Clock& clock() { return SystemClock(); }
  // Folders whose entries change when hubs come and go, so that the change watcher wakes at
  // once instead of at its next look; empty when there are none. `WatchedName` says which
  // entries of them count.
  virtual std::vector<std::string> WatchFolders() { return {}; }
  virtual bool WatchedName(const std::string& /*name*/) { return true; }
};

// How long the libusb transport waits for a hub. The library uses the defaults; tests shorten
// them so that a time-out costs them little.
struct UsbTimings {
  unsigned transfer_ms = 5000;  // one control transfer
  // How long a reset hub may take to leave the bus before a failed reset request counts as one.
  std::chrono::milliseconds leave{2000};
  // How long a scan waits for libusb's device list to agree with sysfs before it builds the
  // list afresh: longer than udev takes to tell libusb of a change, where udev runs at all.
  std::chrono::milliseconds stale_list{500};
  // The clock of the transport's waits and of its hubs' (Transport::clock); null for the
  // system clock. It must outlive the transport.
  Clock* clock = nullptr;
};

// The transport over libusb. Its context is created on first use; when libusb cannot start it
// finds no hubs, says why in Problem() and tries again at the next scan.
std::shared_ptr<Transport> MakeUsbTransport(const UsbTimings& timings = UsbTimings());
// The transport over the emulated bench in `dir`.
std::shared_ptr<Transport> MakeBenchTransport(const std::string& dir);

}  // namespace qshub
