// The facts a hub reports about itself, decoded in one place: its status block
// (QsHub_Status) and its location pair (QsHub_GetLocation). Everything that
// shows, records, compares or orders them goes through here, so that the
// layout of qshublib/qshublib.h is written down once on the program's side.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Bytes of the status block the program reads.
constexpr uint32_t kHubStatusSize = 32;

// What the status block says.
struct HubStatus {
  uint16_t firmwareVersion = 0;  // bytes 10..11, big-endian
  uint8_t quickResetFlag = 0;    // byte 13: 1 when a reset into ROM code takes longer
  bool runsFirmware = false;     // byte 15, bit 1; the ROM code runs otherwise
  std::string serial;            // bytes 22..27 as twelve lower-case hexadecimal digits
};

HubStatus DecodeHubStatus(const uint8_t (&block)[kHubStatusSize]);

// "%04X" of the running firmware's version, or "ROM code".
std::string RunningFirmwareText(const HubStatus& status);

// Where a hub sits: its bus and the ports from the root down. It stays the
// same over the hub's resets.
struct HubLocation {
  uint32_t bus = 0;
  std::vector<uint8_t> ports;  // level 1 first; empty for a hub on the root

  // Bus, then the port path from the first level down, a hub before the hubs
  // behind it: the order in which the library enumerates.
  bool operator<(const HubLocation& other) const;
  bool operator==(const HubLocation& other) const;
};

// The pair of QsHub_GetLocation: `a` holds the bus in its low byte and the
// ports of levels 5..7 in the bytes above it, `b` the ports of levels 1..4,
// one a byte, the first level in the highest byte used. A byte above the
// first port used in `b` is empty, not port 0; past level 4 the path ends at
// the first empty byte of `a`.
HubLocation DecodeHubLocation(uint32_t a, uint32_t b);

// "bus-port.port...", or the bus alone for a hub on the root.
std::string HubLocationText(const HubLocation& location);
std::string FormatHubLocation(uint32_t a, uint32_t b);

// The location that HubLocationText wrote: "bus" or "bus-port.port...",
// decimal, at most 7 levels, each a location a pair can hold. False for any
// other text (a setting typed by hand), leaving `location` as it was.
bool ParseHubLocation(const std::string& text, HubLocation* location);

// The pair of QsHub_GetLocation for `location`, the inverse of
// DecodeHubLocation: what a device object is pinned to.
void EncodeHubLocation(const HubLocation& location, uint32_t* a, uint32_t* b);
