// The vendor-information codec: where an image keeps its firmware version,
// serial string and vendor block, as the IC profile's "Vendor Info M1" section
// describes them. Every decoder reads only inside the buffer it is given.
#pragma once

#include <cstdint>
#include <string>

class CUserIni;

// What a firmware image says of itself: the facts a hub is checked against
// before and after its update.
struct ImageFacts {
  uint16_t version = 0;
  std::string serial;
};

// Location of one profile-driven item in a data image.
struct VendorField {
  uint8_t addrMode = 100;  // 255 absent; 's' (115) relative to the config base
  uint8_t addr = 0;
  uint8_t mask = 0xFF;     // for the byte-wide data modes
  uint8_t dataMode = 255;  // coding, see DecodeImageField; 255 absent
};

constexpr uint8_t kAddrModeAbsent = 255;
constexpr uint8_t kAddrModeRelative = 115;
constexpr uint8_t kDataModeAbsent = 255;

// Decodes `field` from the image into *result. Byte-wide modes (10, 11, 12)
// replace only the result's lowest byte, the 16-bit modes (21 big-endian,
// 22 little-endian) its low 16 bits, 31 (big-endian 24-bit), 41 and 42 (32-bit
// big- and little-endian) all of it. False, with *result untouched, when the
// field is absent, its data mode unknown, or any of its bytes lies outside
// the image. `profile` supplies the config base for address mode 115 and may
// be null (the address is then used unchanged).
bool DecodeImageField(const CUserIni* profile, const uint8_t* image, uint32_t length,
                      const VendorField& field, uint32_t* result);

// The profile image accessors; each reads its entries afresh on every call.
//
// The firmware version held in the image ("FWVER ..." entries). The caller
// presets *value; it is changed only when the field is found.
bool GetFwVersionFromImage(const CUserIni& profile, const uint8_t* image, uint32_t length,
                           uint32_t* value);
// The relative base for address mode 115: the config byte plus "PreOffset",
// modulo 256.
bool GetConfigBase(const CUserIni& profile, const uint8_t* image, uint32_t length, uint8_t* base);
// The serial string of the image's string area, as the profile lays it out;
// the profile itself is left as it is. False (and *text untouched) without
// "Config DataMode" or on an image shorter than 128 bytes; false with *text
// emptied when the serial string is empty.
bool GetUsbStringFromImage(const CUserIni& profile, const uint8_t* image, uint32_t length,
                           std::string* text);

// Position of the vendor tag (0x55 0xAA or 0xAA 0x55 at the start of a
// 256-byte block counted back from the end), the last such block winning, less
// the profile's "PreOffset" when a profile file was found; -1 when there is
// none or the position would fall before the image.
int32_t FindVendorTag(const uint8_t* image, uint32_t length);

// Offsets of the two checksum words of a flash firmware image.
constexpr uint32_t kChecksumImageSize = 0x8000;
constexpr uint32_t kChecksumFirstWord = 0x7EFC;
constexpr uint32_t kChecksumSecondWord = 0x7EFE;

// Writes both checksum words into an image of at least kChecksumImageSize
// bytes: first the one over 0x7D80..0x7EFD, then the one over the whole first
// 32 KiB. False, with the image untouched, when it is shorter.
bool WriteImageChecksums(uint8_t* image, uint32_t length);
