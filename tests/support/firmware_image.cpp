/*
 * Fills byte vectors with patterns computed from the offset, then overwrites chosen places with
 * tags, versions and vendor data. The order matters, because later writes replace earlier bytes.
 * HubImage builds on FirmwareImage and WriteVendorInfo, while both scaler builders share one
 * helper for the user tag.
 */
#include "tests/support/firmware_image.h"

#include <algorithm>

namespace testing_support {

namespace {

constexpr uint32_t kScalerUserTagAt = 0xF8FE;

void PutScalerUserTag(std::vector<uint8_t>& image) {
  // Both tag bytes must fit, so an image shorter than 0xF900 bytes is left without the tag.
  if (image.size() > kScalerUserTagAt + 1) {
    image[kScalerUserTagAt] = 0xAA;
    image[kScalerUserTagAt + 1] = 0x55;
  }
}

}  // namespace

std::vector<uint8_t> FirmwareImage(uint32_t size, uint16_t version, int64_t tagOffset) {
  std::vector<uint8_t> image(size);
  for (uint32_t i = 0; i < size; ++i) image[i] = static_cast<uint8_t>(i * 31 + (i >> 8));
  // No stray tag pair may stand at a block start by accident.
  for (int64_t at = static_cast<int64_t>(size) - 256; at >= 0; at -= 256) {
    // Blocks are counted back from the end of the image. The requested tag is written after this
    // loop, so it survives at a block start.
    image[static_cast<size_t>(at)] = 0x11;
  }
  if (size > 10) {
    image[9] = static_cast<uint8_t>(version >> 8);
    image[10] = static_cast<uint8_t>(version);
  }
  if (tagOffset >= 0) {
    image[static_cast<size_t>(tagOffset)] = 0x55;
    image[static_cast<size_t>(tagOffset) + 1] = 0xAA;
  }
  return image;
}

void WriteVendorInfo(std::vector<uint8_t>& image, uint32_t at, uint16_t version,
                     const std::string& serial) {
  image[at + 2] = static_cast<uint8_t>(version >> 8);
  image[at + 3] = static_cast<uint8_t>(version);
  image[at + 8] = 0x80;
  std::vector<uint8_t> area = {4, 3, 'M', 'f', 4, 3, 'P', 'r'};
  // The length byte counts itself and the type byte after it, so a 12-character serial gives 14.
  area.push_back(static_cast<uint8_t>(serial.size() + 2));
  area.push_back(3);
  area.insert(area.end(), serial.begin(), serial.end());
  area.push_back(0);  // ends the run of entries
  std::copy(area.begin(), area.end(), image.begin() + at + 9);
}

std::vector<uint8_t> HubImage(uint16_t version, const std::string& serial) {
  // The version 0x0999 does not survive at 9..10, where the string area written at 0 puts 4 and 3.
  // The tag does, since vendor writes begin two bytes into the block.
  std::vector<uint8_t> image = FirmwareImage(kHubCodeSize, 0x0999, kVendorBlock);
  WriteVendorInfo(image, 0, version, serial);
  WriteVendorInfo(image, kVendorBlock, version, serial);
  return image;
}

std::string MultiHubProfile(const std::string& vendorExtra) {
  return "[Ambrevo Config]\nProject Type=FLASH\nBus Type=USB\nWait Time=7\n"
         "[Vendor Info M1]\nFlash CodeSize=0x10000\nFWVER Addr=2\nConfig Addr=8\n"
         "Config DataMode=1\nUSBSTR Addr=9\n" +
         vendorExtra;
}

std::vector<uint8_t> ZeroImageWithTag(uint32_t length, int tagAt, uint8_t first, uint8_t second) {
  std::vector<uint8_t> image(length, 0x00);
  if (tagAt >= 0) {
    image[static_cast<size_t>(tagAt)] = first;
    image[static_cast<size_t>(tagAt) + 1] = second;
  }
  return image;
}

std::vector<uint8_t> ScalerCodeImage(uint32_t length, bool userTag) {
  std::vector<uint8_t> image(length);
  for (uint32_t i = 0; i < length; ++i) image[i] = static_cast<uint8_t>(i * 13 + 1);
  if (userTag) PutScalerUserTag(image);
  return image;
}

std::vector<uint8_t> ScalerCodeImageWithDistinctPages(uint32_t length, bool userTag) {
  std::vector<uint8_t> image(length);
  // The XOR with the page number sets pages apart: page 3 starts with 3, and offset 0x305 holds
  // 0x23 ^ 3 = 0x20.
  for (uint32_t i = 0; i < length; ++i) image[i] = static_cast<uint8_t>((i * 7) ^ (i >> 8));
  if (userTag) PutScalerUserTag(image);
  return image;
}

}  // namespace testing_support
