// Feeds arbitrary images, under an arbitrary "Vendor Info M1" layout and chip,
// to the image codec: field decoding, the string area, the vendor tag search,
// the checksums and the image checks of the device classes. Nothing may read
// outside the image, and each result must lie where its contract puts it.
//
// Input: a 12-byte header, then the image.
//   0      bit 0 a profile file was found, bit 1 PCIe bus, bit 2 also check the
//          checksum words, bits 3..5 the chip (kChips)
//   1..8   PreOffset, Config Addr, Config DataMode, USBSTR Addr, FWVER AddrMode,
//          FWVER Addr, FWVER Mask, FWVER DataMode
//   9..11  a string address, config address and pre-offset for the string area
// Inputs that once broke the codec are kept in seeds/.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "devices/device_classes.h"
#include "devices/image_codec.h"
#include "flows/medium_flow.h"

namespace {

constexpr size_t kHeaderSize = 12;
const char* const kChips[] = {"VEK8000", "VEK8620", "VEK8630",      "VEK8632",
                              "VEK8640", "VEK8650", "VEK8630Merge", "VEK8630E"};

void Require(bool condition) {
  if (!condition) std::abort();
}

std::string VendorInfo(const uint8_t* h) {
  static const char* const kEntries[] = {"PreOffset",   "Config Addr",    "Config DataMode",
                                         "USBSTR Addr", "FWVER AddrMode", "FWVER Addr",
                                         "FWVER Mask",  "FWVER DataMode"};
  std::string text = "[Vendor Info M1]\n";
  for (int i = 0; i < 8; ++i) {
    char line[48];
    std::snprintf(line, sizeof line, "%s=%u\n", kEntries[i], static_cast<unsigned>(h[1 + i]));
    text += line;
  }
  return text;
}

// Every text the string area gives must be bytes of the image itself.
void RequireTextFromImage(const std::string& text, const std::vector<uint8_t>& image,
                          size_t limit) {
  Require(text.size() <= limit && text.find('\0') == std::string::npos);
  if (text.empty()) return;
  const std::string bytes(image.begin(), image.end());
  Require(bytes.find(text) != std::string::npos);
}

void RequireStrings(const CEestrFormat& codec, const std::vector<uint8_t>& image) {
  RequireTextFromImage(codec.GetManufacturer(), image, 62);
  RequireTextFromImage(codec.GetProduct(), image, 62);
  RequireTextFromImage(codec.GetSerialNumber(), image, 62);
  for (int tag = 0; tag < CEestrFormat::kTaggedCount; ++tag) {
    RequireTextFromImage(codec.GetTaggedString(tag), image, 29);
  }
}

// A tag position is inside the image and, without a pre-offset applied, sits on
// a tag pair.
void RequireTagPosition(int32_t at, const std::vector<uint8_t>& image, bool firmware,
                        bool preOffsetApplies) {
  if (at == kNoBlock) return;
  Require(at >= 0 && static_cast<size_t>(at) + 2 <= image.size());
  if (!preOffsetApplies) Require(IsTagPair(image[at], image[at + 1], firmware));
}

void CheckFieldDecoding(const CUserIni& profile, const std::vector<uint8_t>& image,
                        const uint8_t* h) {
  const uint32_t length = static_cast<uint32_t>(image.size());
  const VendorField field{h[5], h[6], h[7], h[8]};
  uint32_t result = 0xA5A5A5A5u;
  if (!DecodeImageField(&profile, image.data(), length, field, &result)) {
    Require(result == 0xA5A5A5A5u);
  } else if (field.dataMode >= 10 && field.dataMode <= 12) {
    Require((result & 0xFFFFFF00u) == 0xA5A5A500u);
  } else if (field.dataMode == 21 || field.dataMode == 22) {
    Require((result & 0xFFFF0000u) == 0xA5A50000u);
  }
  uint32_t version = 0xFFFF;
  (void)GetFwVersionFromImage(profile, image.data(), length, &version);
  uint8_t base = 0;
  if (GetConfigBase(profile, image.data(), length, &base)) Require(h[2] < length);
}

void CheckDevices(const std::vector<uint8_t>& image, bool fileFound) {
  const uint32_t length = static_cast<uint32_t>(image.size());

  CFlashInfo_USB flash;
  flash.m_firmwareImage = image;
  flash.m_dataImage = image;
  const int firmwareOk = flash.CheckImage(flash.m_firmwareImage.data(), length);
  Require(firmwareOk == (flash.m_nFirmwareBlock != kNoBlock ? 1 : 0));
  RequireTagPosition(flash.m_nFirmwareBlock, image, true, fileFound);
  (void)flash.CheckImage(flash.m_dataImage.data(), length);
  (void)flash.GetFirmwareVersion();
  RequireTextFromImage(flash.GetSerialString(), image, 62);
  RequireStrings(flash, image);

  CEfuseInfo_USB efuse;
  efuse.m_firmwareImage = image;
  efuse.m_dataImage = image;
  if (efuse.CheckImage(efuse.m_firmwareImage.data(), length) == 1 &&
      efuse.m_nFirmwareBlock != kNoBlock) {
    Require(efuse.m_nFirmwareBlock >= 0 && static_cast<uint32_t>(efuse.m_nFirmwareBlock) <= length);
  }
  if (efuse.CheckImage(efuse.m_dataImage.data(), length) == 1 && efuse.m_nDataBlock != kNoBlock) {
    Require(efuse.m_nDataBlock >= 0 && static_cast<uint32_t>(efuse.m_nDataBlock) <= length);
  }
  if (length >= 2 * efuse::kSize) {
    // Burnable exactly when no bit of the first 40 bytes is missing from the next 40.
    bool keepsBits = true;
    for (uint32_t i = 0; i < efuse::kSize; ++i) {
      keepsBits = keepsBits && (image[i] & ~image[efuse::kSize + i]) == 0;
    }
    Require(efuse.Efuse_CheckData(image.data(), image.data() + efuse::kSize) ==
            (keepsBits ? 1 : 0));
    std::vector<uint8_t> merge(image.begin(), image.begin() + efuse::kMergeSize);
    efuse::ApplyMergeChecksum(merge.data());
    Require(std::equal(merge.begin(), merge.begin() + efuse::kMergeChecksumBytes, image.begin()));
  }

  CEepromInfo_USB eeprom;
  (void)eeprom.CheckImage(image.data(), length);
  RequireTextFromImage(eeprom.GetSerial(image.data(), length), image, 62);
  CEepromInfo_PCIE pcie;
  (void)pcie.CheckImage(image.data(), length);
  CEfuseInfo_PCIE efusePcie;
  Require(efusePcie.CheckImage(image.data(), length) == (length == efuse::kPcieSize ? 1 : 0));
}

// The image repeated up to 32 KiB: each sum counts the old value of its own
// word, so with both words cleared first the two sums come to zero once the
// words are written.
void CheckChecksums(const std::vector<uint8_t>& image) {
  if (image.empty()) return;
  std::vector<uint8_t> full(kChecksumImageSize);
  for (size_t i = 0; i < full.size(); ++i) full[i] = image[i % image.size()];
  std::fill(full.begin() + kChecksumFirstWord, full.begin() + kChecksumSecondWord + 2, 0);
  Require(!WriteImageChecksums(full.data(), kChecksumImageSize - 1));
  Require(WriteImageChecksums(full.data(), kChecksumImageSize));
  auto sum = [&full](uint32_t from, uint32_t to) {
    uint16_t total = 0;
    for (uint32_t at = from; at < to; at += 2) {
      total = static_cast<uint16_t>(total + (full[at] << 8 | full[at + 1]));
    }
    return total;
  };
  Require(sum(0, kChecksumImageSize) == 0);
  // The first range ends just before the second word.
  Require(sum(0x7D80, kChecksumFirstWord + 2) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < kHeaderSize) return 0;
  const uint8_t* h = data;
  const std::vector<uint8_t> image(data + kHeaderSize, data + size);
  const uint32_t length = static_cast<uint32_t>(image.size());
  const bool fileFound = (h[0] & 1) != 0;

  CIcTypeIni profile("/nonexistent/");
  profile.LoadFromBytes(VendorInfo(h));
  if (fileFound) {
    profile.iniFiles = {"chip.ini"};
    profile.profileName = "chip.ini";
  }
  g_pIcTypeIni = &profile;
  g_strIcName = kChips[(h[0] >> 3) & 7];
  g_nBusType = (h[0] & 2) != 0 ? BUS_PCIE : BUS_USB;

  CheckFieldDecoding(profile, image, h);

  std::string serial;
  if (GetUsbStringFromImage(profile, image.data(), length, &serial)) {
    Require(!serial.empty());
  }
  RequireTextFromImage(serial, image, 62);
  CEestrFormat codec;
  const int32_t area = codec.StringAreaLength(image.data(), length, h[9], h[10], h[11]);
  Require(area >= 0 && area <= 128);
  codec.ParseStrings(image.data(), length, h[9], h[10], h[11]);
  RequireStrings(codec, image);

  RequireTagPosition(FindVendorTag(image.data(), length), image, false, fileFound);
  RequireTagPosition(FindTagBlock(image.data(), length, true), image, true, fileFound);
  const int32_t efuseBlock = efuse::LocateEfuseBlock(image.data(), length);
  Require(efuseBlock == kNoBlock ||
          (efuseBlock >= 0 && static_cast<uint32_t>(efuseBlock) <= length));

  CheckDevices(image, fileFound);
  if ((h[0] & 4) != 0) CheckChecksums(image);

  g_pIcTypeIni = nullptr;
  return 0;
}
