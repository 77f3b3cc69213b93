/*
 * Works out the version and serial string of the loaded firmware image. Both getters narrow the
 * image to its vendor block with VendorPart, then read by the profile's layout if HasVendorInfo
 * allows it, else through the virtual GetFwVersionField or GetSerial. m_firmwareImage and
 * m_nFirmwareBlock must be set before.
 */
#include "devices/dev_type_info.h"

#include <vector>

#include "config/ic_type_ini.h"
#include "devices/image_codec.h"

uint16_t CDevTypeInfo::GetFwVersionField(const uint8_t*, uint32_t) {
  return 0xFFFF;
}

std::string CDevTypeInfo::GetSerial(const uint8_t*, uint32_t) {
  return std::string();
}

namespace {

bool HasVendorInfo(const CIcTypeIni* profile) {
  return profile != nullptr && !profile->profileName.empty() &&
         profile->FindSection(kVendorInfoSection) != CIniFile::NPOS;
}

// The firmware image from its vendor block on, when that block is known and
// inside the image.
void VendorPart(const std::vector<uint8_t>& image, int32_t block, const uint8_t** start,
                uint32_t* length) {
  *start = image.data();
  *length = static_cast<uint32_t>(image.size());
  // With 1000 bytes and a block at 200, start moves by 200 and length becomes 800; a block at 1000
  // or beyond leaves the whole image.
  if (block != kNoBlock && block >= 0 && static_cast<uint32_t>(block) < *length) {
    *start += block;
    *length -= static_cast<uint32_t>(block);
  }
}

}  // namespace

uint16_t CDevTypeInfo::GetFirmwareVersion() {
  if (m_firmwareImage.empty()) return 0;
  const uint8_t* image = nullptr;
  uint32_t length = 0;
  VendorPart(m_firmwareImage, m_nFirmwareBlock, &image, &length);
  if (HasVendorInfo(g_pIcTypeIni)) {
    // The call's result is not checked, so 0xFFFF stays the answer if it stores nothing.
    uint32_t version = 0xFFFF;
    GetFwVersionFromImage(*g_pIcTypeIni, image, length, &version);
    return static_cast<uint16_t>(version);
  }
  return GetFwVersionField(image, length);
}

std::string CDevTypeInfo::GetSerialString() {
  if (m_firmwareImage.empty()) return std::string();
  const uint8_t* image = nullptr;
  uint32_t length = 0;
  VendorPart(m_firmwareImage, m_nFirmwareBlock, &image, &length);
  if (HasVendorInfo(g_pIcTypeIni)) {
    std::string serial;
    // Drops whatever a failed read may have left in serial.
    if (!GetUsbStringFromImage(*g_pIcTypeIni, image, length, &serial)) serial.clear();
    return serial;
  }
  return GetSerial(image, length);
}

ImageFacts CDevTypeInfo::GetImageFacts() {
  ImageFacts facts;
  facts.version = GetFirmwareVersion();
  facts.serial = GetSerialString();
  return facts;
}
