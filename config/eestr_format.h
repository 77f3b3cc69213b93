// CEestrFormat: the string-area codec of a chip's data image (manufacturer,
// product and serial strings and the tagged strings). The IC profile and every
// device object carry one instance.
//
// The area is a run of entries: up to three standard ones (length byte, type
// byte, text) for manufacturer, product and serial, then up to eight tagged
// ones whose header byte holds the tag in its upper three bits and the entry
// length in its lower five. A length below 2 ends the run.
//
// It lives with the profile, which derives from it, so that the configuration
// links on its own; the device layer's image accessors are its users.
#pragma once

#include <cstdint>
#include <string>

class CEestrFormat {
 public:
  static constexpr int kTaggedCount = 8;
  static constexpr uint32_t kScratchSize = 128;

  // Length of the string area that starts at `stringAddr`, as the configured
  // IC lays it out; 0 when it would exceed 128 bytes, be negative, or need a
  // byte that lies outside the `length` bytes of the image.
  int32_t StringAreaLength(const uint8_t* image, uint32_t length, uint8_t stringAddr,
                           uint8_t configAddr, uint8_t preOffset) const;

  // Clears every string, then decodes the area into them. Reads stay inside
  // both the image and the area: the run ends at the first entry that would
  // reach past either.
  void ParseStrings(const uint8_t* image, uint32_t length, uint8_t stringAddr, uint8_t configAddr,
                    uint8_t preOffset);

  const std::string& GetManufacturer() const { return m_strManufacturer; }
  const std::string& GetProduct() const { return m_strProduct; }
  const std::string& GetSerialNumber() const { return m_strSerial; }
  // Empty for a tag outside 0..7.
  std::string GetTaggedString(int tag) const;

 protected:
  uint8_t m_scratch[kScratchSize] = {};
  std::string m_strManufacturer;
  std::string m_strProduct;
  std::string m_strSerial;
  std::string m_strTagged[kTaggedCount];
};
