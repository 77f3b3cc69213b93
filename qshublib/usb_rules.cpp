/*
 * Turns libusb's view of a device into the library's own terms: a port path is packed into a
 * location pair or printed as text, and result codes are mapped to protocol statuses.
 * TransferStatus checks the byte count of a completed transfer itself and hands negative results
 * to CallStatus. Nothing here keeps state or touches a device.
 */
#include "qshublib/usb_rules.h"

#include <libusb.h>

namespace qshub::usb {

namespace p = protocol;

Location PackLocation(uint8_t bus, const uint8_t* ports, int depth) {
  Location loc;
  loc.a = bus;
  if (depth > kMaxPortDepth) depth = kMaxPortDepth;
  for (int i = 0; i < depth; ++i) {
    if (i < 4) {
      loc.b = (loc.b << 8) | ports[i];
    } else {
      // Bus 1 with ports 2.3.1.4.5 gives b = 0x02030104 and a = 0x00000501: level 5 has i = 4, so
      // its port is shifted by 8 and lands just above the bus number.
      loc.a |= static_cast<uint32_t>(ports[i]) << (8 * (i - 3));
    }
  }
  return loc;
}

std::string PortPathText(const std::vector<uint8_t>& ports) {
  if (ports.empty()) return "root";
  std::string text;
  for (uint8_t port : ports) {
    if (!text.empty()) text += '.';
    text += std::to_string(port);
  }
  return text;
}

p::Status CallStatus(int rc) {
  if (rc >= 0) return p::kOk;
  switch (rc) {
    case LIBUSB_ERROR_NO_DEVICE:
    case LIBUSB_ERROR_NOT_FOUND:
      return p::kNoDevice;
    case LIBUSB_ERROR_PIPE:
      return p::kRefused;
    case LIBUSB_ERROR_TIMEOUT:
      return p::kTimeout;
    default:
      return p::kIoError;
  }
}

p::Status TransferStatus(int rc, uint32_t expected) {
  if (rc >= 0) return static_cast<uint32_t>(rc) == expected ? p::kOk : p::kIoError;
  return CallStatus(rc);
}

// Written as a switch: GCC 12.2 at -O2 folds the same test written as one chain of || into a
// bit test that drops the rc >= 0 case.
bool ResetMayHaveHappened(int rc) {
  if (rc >= 0) return true;
  switch (rc) {
    case LIBUSB_ERROR_IO:
    case LIBUSB_ERROR_PIPE:
    case LIBUSB_ERROR_TIMEOUT:
    case LIBUSB_ERROR_NO_DEVICE:
    case LIBUSB_ERROR_OVERFLOW:
    case LIBUSB_ERROR_INTERRUPTED:
      return true;
    default:
      return false;
  }
}

}  // namespace qshub::usb
