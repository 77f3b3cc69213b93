// The rules of the USB transport that need no device: how a port path becomes a location, how
// libusb's results become the library's, and how long one control transfer may be.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "protocol/protocol.h"

namespace qshub::usb {

// Linux usbfs refuses control transfers with more data than this (libusb's own check gives
// LIBUSB_ERROR_INVALID_PARAM), so longer transfers go out in pieces.
constexpr uint32_t kMaxControlData = 4096;

// USB allows at most seven tiers of hubs below the root, so a port path has at most 7 levels.
constexpr int kMaxPortDepth = 7;

// The location pair of a hub: `a` holds the bus number in bits 7..0 and the ports of levels 5..7
// in bits 15..8, 23..16 and 31..24; `b` holds the ports of levels 1..4, one byte each, the first
// level in the highest byte used. Ports are never 0, so every path of up to seven levels packs
// to a pair of its own, and a path of up to four levels keeps `a` equal to the bus number.
struct Location {
  uint32_t a = 0;
  uint32_t b = 0;
};
Location PackLocation(uint8_t bus, const uint8_t* ports, int depth);

// "2.3.1": the ports joined with dots as the kernel names them; "root" for the root hub.
std::string PortPathText(const std::vector<uint8_t>& ports);

// A libusb result of a control transfer that should have moved `expected` data bytes. A short
// transfer is a failed one; an invalid-parameter answer means usbfs refused the transfer, which
// the caller sees as an I/O error (every argument was checked before).
protocol::Status TransferStatus(int libusb_result, uint32_t expected);

// A libusb result of any other call (open, list, descriptor).
protocol::Status CallStatus(int libusb_result);

// Whether a failed reset request may still have reset the hub: it restarts while the status
// stage is still on the wire, so the host sees an I/O error, a stall, a time-out or a vanished
// device although the reset was done. Only the hub leaving the bus tells.
bool ResetMayHaveHappened(int libusb_result);

}  // namespace qshub::usb
