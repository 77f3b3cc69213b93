#include "config/eestr_format.h"

#include <algorithm>
#include <cstring>

#include "config/ic_quirks.h"
#include "config/ic_type_ini.h"

namespace {

constexpr int kStandardCount = 3;
constexpr uint32_t kStandardMaxEntry = 64;
constexpr int32_t kMaxAreaLength = 128;
constexpr uint32_t kMinEntry = 2;  // length byte and type byte
constexpr uint32_t kShortAreaFromVersion = 0x0110;
constexpr int32_t kShortAreaOtherData = 16;

}  // namespace

int32_t CEestrFormat::StringAreaLength(const uint8_t* image, uint32_t length, uint8_t stringAddr,
                                       uint8_t configAddr, uint8_t preOffset) const {
  int32_t area = 0;
  if (IcHasQuirk(g_strIcName, IcQuirk::kConfigAddrEndsStringArea)) {
    area = static_cast<int32_t>(configAddr) - stringAddr;
  } else {
    // The other layouts read their length from the image; a config byte
    // outside it gives no area at all.
    if (image == nullptr || configAddr >= length) return 0;
    area = static_cast<int32_t>(image[configAddr]) - stringAddr + preOffset;
    if (IcHasQuirk(g_strIcName, IcQuirk::kStringAreaShortFromV0110)) {
      // The version word stands at bytes 9..10, high byte first.
      if (length < 11) return 0;
      const uint32_t version = static_cast<uint32_t>(image[9]) << 8 | image[10];
      if (version >= kShortAreaFromVersion) area -= kShortAreaOtherData;
    }
  }
  if (area < 0 || area > kMaxAreaLength) return 0;
  return area;
}

void CEestrFormat::ParseStrings(const uint8_t* image, uint32_t length, uint8_t stringAddr,
                                uint8_t configAddr, uint8_t preOffset) {
  m_strManufacturer.clear();
  m_strProduct.clear();
  m_strSerial.clear();
  for (std::string& text : m_strTagged) text.clear();
  if (image == nullptr) return;

  const uint32_t area =
      static_cast<uint32_t>(StringAreaLength(image, length, stringAddr, configAddr, preOffset));
  // Bytes of the area that also lie inside the image.
  const uint32_t readable =
      stringAddr >= length ? 0 : std::min<uint32_t>(area, length - stringAddr);
  const uint8_t* const start = image + stringAddr;

  // Copies one entry's text, stopping at its first zero byte. False when the
  // entry would reach past the readable area.
  auto takeText = [&](uint32_t offset, uint32_t entry, std::string* text) {
    if (offset + entry > readable) return false;
    std::memset(m_scratch, 0, sizeof m_scratch);
    std::memcpy(m_scratch, start + offset + kMinEntry, entry - kMinEntry);
    *text = std::string(reinterpret_cast<const char*>(m_scratch),
                        strnlen(reinterpret_cast<const char*>(m_scratch), entry - kMinEntry));
    return true;
  };

  uint32_t offset = 0;
  std::string* const standard[kStandardCount] = {&m_strManufacturer, &m_strProduct, &m_strSerial};
  for (std::string* text : standard) {
    if (offset >= readable) return;
    uint32_t entry = start[offset];
    if (entry >= area) return;
    if (entry >= kStandardMaxEntry) entry = kStandardMaxEntry;
    if (entry < kMinEntry) return;
    if (!takeText(offset, entry, text)) return;
    offset += entry;
  }
  for (int i = 0; i < kTaggedCount; ++i) {
    if (offset >= readable) return;
    const uint8_t header = start[offset];
    const uint32_t entry = header & 0x1Fu;
    if (entry >= area || entry < kMinEntry) return;
    if (!takeText(offset, entry, &m_strTagged[header >> 5])) return;
    offset += entry;
  }
}

std::string CEestrFormat::GetTaggedString(int tag) const {
  if (tag < 0 || tag >= kTaggedCount) return std::string();
  return m_strTagged[tag];
}
