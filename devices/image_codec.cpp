// The vendor-information codec: profile-driven fields, the vendor tag and the
// firmware image checksums.
#include "devices/image_codec.h"

#include "config/ic_type_ini.h"
#include "config/profile_accessors.h"
#include "flows/medium_flow.h"

namespace {

// Entries of "Vendor Info M1" as 8-bit values, the width the layout uses.
uint8_t VendorByte(const CUserIni& profile, const char* entry, int32_t defaultValue) {
  // A profile entry outside 0..255 keeps only its low byte: 300 is used as 44.
  return static_cast<uint8_t>(profile.GetInt(kVendorInfoSection, entry, defaultValue));
}

// The mask must not be 0, as no bit would then end the loop; DecodeImageField handles that mask
// before calling. Mask 0x30 gives 4.
int LowestSetBit(uint8_t mask) {
  int bit = 0;
  while (((mask >> bit) & 1u) == 0) ++bit;
  return bit;
}

// Bytes a data mode reads; 0 for a mode outside the table.
uint32_t WidthOf(uint8_t dataMode) {
  // The bounds check relies on these widths. A new mode needs an entry here and a case in
  // DecodeImageField, whose default would otherwise decode it as mode 42.
  switch (dataMode) {
    case 10:
    case 11:
    case 12:
      return 1;
    case 21:
    case 22:
      return 2;
    case 31:
      return 3;
    case 41:
    case 42:
      return 4;
    default:
      return 0;
  }
}

uint16_t ReadBigEndian16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

}  // namespace

bool DecodeImageField(const CUserIni* profile, const uint8_t* image, uint32_t length,
                      const VendorField& field, uint32_t* result) {
  if (result == nullptr || image == nullptr || length == 0 || field.addrMode == kAddrModeAbsent) {
    return false;
  }
  uint32_t pos = field.addr;
  uint8_t base = 0;
  // With no profile, or one that yields no base, a relative address is used as it stands. A base
  // of 0x40 moves address 9 to 0x49.
  if (field.addrMode == kAddrModeRelative && profile != nullptr &&
      GetConfigBase(*profile, image, length, &base)) {
    pos += base;
  }
  // The start is tested before the end, so that length - pos cannot wrap. In a 128-byte image a
  // two-byte field at 127 fails, since 2 > 1.
  const uint32_t width = WidthOf(field.dataMode);
  // A field of several bytes that starts inside the image but ends past it
  // is as absent as one that starts past it.
  if (width == 0 || pos >= length || width > length - pos) return false;

  const uint8_t* p = image + pos;
  switch (field.dataMode) {
    case 10:
    case 11:
    case 12: {
      // The masked bits are shifted down to bit 0: byte 0x2C with mask 0x30 gives 0x20 >> 4 = 2. A
      // mask of 0 still counts as found and gives 0.
      const uint8_t value =
          field.mask == 0 ? 0
                          : static_cast<uint8_t>((p[0] & field.mask) >> LowestSetBit(field.mask));
      *result = (*result & 0xFFFFFF00u) | value;
      return true;
    }
    case 21:
      *result = (*result & 0xFFFF0000u) | ReadBigEndian16(p);
      return true;
    case 22:
      *result = (*result & 0xFFFF0000u) | static_cast<uint16_t>(p[1] << 8 | p[0]);
      return true;
    case 31:
      *result = static_cast<uint32_t>(p[0]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[2];
      return true;
    case 41:
      *result = static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
                static_cast<uint32_t>(p[2]) << 8 | p[3];
      return true;
    default:  // 42
      *result = static_cast<uint32_t>(p[3]) << 24 | static_cast<uint32_t>(p[2]) << 16 |
                static_cast<uint32_t>(p[1]) << 8 | p[0];
      return true;
  }
}

// With the default entries the version is the big-endian word at offset 9: bytes 0x01 0x23 set the
// low half of *value to 0x0123, and its high half stays as preset.
bool GetFwVersionFromImage(const CUserIni& profile, const uint8_t* image, uint32_t length,
                           uint32_t* value) {
  VendorField field;
  field.addrMode = VendorByte(profile, "FWVER AddrMode", 100);
  field.addr = VendorByte(profile, "FWVER Addr", 9);
  field.mask = VendorByte(profile, "FWVER Mask", 255);
  field.dataMode = VendorByte(profile, "FWVER DataMode", 21);
  return DecodeImageField(&profile, image, length, field, value);
}

bool GetConfigBase(const CUserIni& profile, const uint8_t* image, uint32_t length, uint8_t* base) {
  if (image == nullptr || length == 0 || base == nullptr) return false;
  const uint8_t preOffset = VendorByte(profile, "PreOffset", 0);
  const uint8_t configAddr = VendorByte(profile, "Config Addr", 8);
  // Only the absent mark is tested; one byte is read whatever other mode the entry holds. A
  // profile without the entry has no base.
  if (VendorByte(profile, "Config DataMode", 255) == kDataModeAbsent) return false;
  if (configAddr >= length) return false;
  *base = static_cast<uint8_t>(image[configAddr] + preOffset);
  return true;
}

bool GetUsbStringFromImage(const CUserIni& profile, const uint8_t* image, uint32_t length,
                           std::string* text) {
  const uint8_t preOffset = VendorByte(profile, "PreOffset", 0);
  const uint8_t configAddr = VendorByte(profile, "Config Addr", 8);
  const uint8_t dataMode = VendorByte(profile, "Config DataMode", 255);
  const uint8_t stringAddr = VendorByte(profile, "USBSTR Addr", 9);
  if (text == nullptr || dataMode == kDataModeAbsent || image == nullptr || length < 128) {
    return false;
  }
  // A codec of its own: the profile is shared by every thread of a gang.
  CEestrFormat codec;
  codec.ParseStrings(image, length, stringAddr, configAddr, preOffset);
  *text = codec.GetSerialNumber();
  return !text->empty();
}

int32_t FindVendorTag(const uint8_t* image, uint32_t length) {
  return FindTagBlock(image, length, false);
}

bool WriteImageChecksums(uint8_t* image, uint32_t length) {
  if (image == nullptr || length < kChecksumImageSize) return false;
  auto sumWords = [image](uint32_t from, uint32_t to) {
    uint16_t sum = 0;
    for (uint32_t offset = from; offset < to; offset += 2) {
      sum = static_cast<uint16_t>(sum + ReadBigEndian16(image + offset));
    }
    return sum;
  };
  // Stores the sum's two's complement, high byte first like the words summed: 0x1234 becomes
  // 0xEDCC, and the two add up to 0 in 16 bits.
  auto store = [image](uint32_t offset, uint16_t sum) {
    const uint16_t word = static_cast<uint16_t>(0u - sum);
    image[offset] = static_cast<uint8_t>(word >> 8);
    image[offset + 1] = static_cast<uint8_t>(word);
  };
  // The second range contains the first word, so that word must be stored before the second sum is
  // taken. Each range also contains its own word, whose old value enters the sum; the finished
  // range totals 0 only if that word was 0 beforehand.
  store(kChecksumFirstWord, sumWords(0x7D80, 0x7EFE));
  store(kChecksumSecondWord, sumWords(0, kChecksumImageSize));
  return true;
}
