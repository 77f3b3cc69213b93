/*
 * Turns the raw bytes and packed words a hub reports into HubStatus and HubLocation values, and
 * turns locations into text and back into the packed pair. Decoding, encoding, formatting and
 * parsing share one layout: ParseHubLocation checks its result by encoding and decoding it again,
 * so a change to one direction has to be matched in the other. No state is kept between calls.
 */
#include "hubaccess/hub_facts.h"

#include <cctype>
#include <cstdio>
#include <tuple>
#include <utility>

namespace {

constexpr uint32_t kVersionAt = 10;
constexpr uint32_t kQuickResetAt = 13;
constexpr uint32_t kModeAt = 15;
constexpr uint8_t kFirmwareRuns = 0x02;
constexpr uint32_t kSerialAt = 22;
constexpr uint32_t kSerialBytes = 6;
static_assert(kSerialAt + kSerialBytes <= kHubStatusSize, "the serial lies inside the block");

// A path has at most 4 + 3 = 7 levels: the first four fill `b`, the other three the bytes of `a`
// above the bus.
constexpr int kLevelsInB = 4;
constexpr int kLevelsInA = 3;

}  // namespace

HubStatus DecodeHubStatus(const uint8_t (&block)[kHubStatusSize]) {
  HubStatus status;
  // High byte first: bytes 0x12, 0x34 give 0x1234.
  status.firmwareVersion = static_cast<uint16_t>(block[kVersionAt] << 8 | block[kVersionAt + 1]);
  status.quickResetFlag = block[kQuickResetAt];
  status.runsFirmware = (block[kModeAt] & kFirmwareRuns) != 0;
  // Twelve digits and the terminating zero, 13 bytes in all.
  char text[2 * kSerialBytes + 1];
  const uint8_t* s = block + kSerialAt;
  std::snprintf(text, sizeof text, "%02x%02x%02x%02x%02x%02x", s[0], s[1], s[2], s[3], s[4], s[5]);
  status.serial = text;
  return status;
}

std::string RunningFirmwareText(const HubStatus& status) {
  if (!status.runsFirmware) return "ROM code";
  char text[8];
  std::snprintf(text, sizeof text, "%04X", status.firmwareVersion);
  return text;
}

bool HubLocation::operator<(const HubLocation& other) const {
  // Vectors compare element by element and a prefix sorts first, so 1-2 comes before 1-2.1, and
  // that before 1-3.
  return std::tie(bus, ports) < std::tie(other.bus, other.ports);
}

bool HubLocation::operator==(const HubLocation& other) const {
  return bus == other.bus && ports == other.ports;
}

HubLocation DecodeHubLocation(uint32_t a, uint32_t b) {
  HubLocation location;
  location.bus = a & 0xFF;
  for (int level = 0; level < kLevelsInB; ++level) {
    const uint8_t port = static_cast<uint8_t>(b >> (8 * (kLevelsInB - 1 - level)));
    // Only zeros before the first port are skipped: 0x00000102 gives ports 1, 2, while 0x00010002
    // gives 1, 0, 2.
    if (port == 0 && location.ports.empty()) continue;
    location.ports.push_back(port);
  }
  for (int level = 0; level < kLevelsInA; ++level) {
    const uint8_t port = static_cast<uint8_t>(a >> (8 * (level + 1)));
    if (port == 0) break;
    location.ports.push_back(port);
  }
  return location;
}

std::string HubLocationText(const HubLocation& location) {
  std::string text = std::to_string(location.bus);
  char separator = '-';
  for (uint8_t port : location.ports) {
    text += separator + std::to_string(port);
    separator = '.';
  }
  return text;
}

std::string FormatHubLocation(uint32_t a, uint32_t b) {
  return HubLocationText(DecodeHubLocation(a, b));
}

namespace {

// A decimal number 0..255 at `at`; `at` moves past it.
bool ParseLocationNumber(const std::string& text, size_t& at, uint32_t* value) {
  const size_t start = at;
  uint32_t number = 0;
  while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])) != 0) {
    number = number * 10 + static_cast<uint32_t>(text[at] - '0');
    // Longer than "255" is out of range whatever its digits.
    if (at - start >= 3) return false;
    ++at;
  }
  // Rejects an empty number as well as 256 to 999; the digit limit above keeps `number` far from
  // overflow.
  if (at == start || number > 255) return false;
  *value = number;
  return true;
}

}  // namespace

bool ParseHubLocation(const std::string& text, HubLocation* location) {
  HubLocation parsed;
  size_t at = 0;
  if (!ParseLocationNumber(text, at, &parsed.bus)) return false;
  char separator = '-';
  while (at < text.size()) {
    // The first separator must be '-', the later ones '.', and an eighth port is refused.
    if (text[at] != separator ||
        parsed.ports.size() == static_cast<size_t>(kLevelsInA + kLevelsInB))
      return false;
    ++at;
    uint32_t port = 0;
    if (!ParseLocationNumber(text, at, &port)) return false;
    parsed.ports.push_back(static_cast<uint8_t>(port));
    separator = '.';
  }
  // What the pair cannot hold (a port 0 where it would end the path) is no
  // hub's location.
  uint32_t a = 0, b = 0;
  // For example "1-0.2" encodes to b = 2, which decodes to the single port 2, so the comparison
  // refuses it.
  EncodeHubLocation(parsed, &a, &b);
  if (!(DecodeHubLocation(a, b) == parsed)) return false;
  *location = std::move(parsed);
  return true;
}

void EncodeHubLocation(const HubLocation& location, uint32_t* a, uint32_t* b) {
  *a = location.bus & 0xFF;
  *b = 0;
  // Each further port pushes the earlier ones up a byte, so ports 1, 2 give b = 0x0102; level 5
  // lands in bits 8 to 15 of `a`. Ports past level 7 are dropped.
  for (size_t level = 0; level < location.ports.size(); ++level) {
    const uint32_t port = location.ports[level];
    const size_t inB = kLevelsInB;
    if (level < inB) {
      *b = (*b << 8) | port;
    } else if (level < inB + kLevelsInA) {
      *a |= port << (8 * (level - inB + 1));
    }
  }
}
