// EFUSE device classes: the one-time-programmable 40-byte EFUSE of a hub,
// read, checked and burnt. A bit that is 1 never goes back to 0, so nothing is
// burnt unless the new image only adds 1-bits.
#pragma once

#include <cstdint>
#include <string>

#include "devices/dev_flow.h"

namespace efuse {
constexpr uint32_t kSize = 40;
// "VEK8630Merge" images hold two EFUSE images; the hub's selector byte picks
// the second one from kMergeSecondHalfSelector upwards.
constexpr uint32_t kMergeSize = 80;
constexpr uint32_t kPcieSize = 8;
constexpr uint16_t kSelectorAddress = 0xDFFF;
constexpr uint8_t kMergeSecondHalfSelector = 4;
constexpr uint32_t kMergeChecksumBytes = 36;
constexpr uint8_t kMergeChecksumSeed = 0x5A;
inline constexpr char kMergeIcName[] = "VEK8630Merge";

bool IsMergeIc();
// Bytes of the data image a read fills: 40 on USB, 8 on PCIe, 80 for the
// merge IC whatever the bus.
uint32_t DataImageSize();
// Where the EFUSE bytes of a larger image start: just after its vendor tag
// when a profile file was found, else at the tag; kNoBlock without a tag.
int32_t LocateEfuseBlock(const uint8_t* image, uint32_t length);
// Sets byte 36 of a merge image from bytes 0..35.
void ApplyMergeChecksum(uint8_t* image);
}  // namespace efuse

class CMpFlow_Efuse : public CDevFlow {
 public:
  int MP_ReadEfuse(uint8_t* buffer);
  int MP_UpdateEfuse(const uint8_t* buffer);
  // 1 when `next` can be burnt over `current`: no bit goes from 1 to 0.
  int Efuse_CheckData(const uint8_t* current, const uint8_t* next);
  // Burns the 40 bytes of the firmware image (its EFUSE block, or its start);
  // reports 41604, 41601, 41602 or 41606.
  int WriteEfuseFromFirmware();
  // Reads the EFUSE into a fresh data image; reports 41604.
  int ReadEfuseImage();
  // The PCIe forms transfer nothing.
  int EFP_DownloadEx();
  int EFP_ReadEx();

 protected:
  // The hub's selector byte; 0xFF when it cannot be read.
  uint8_t ReadSelectorByte();
};

// A level of the device ladder that adds nothing: every medium has the same
// levels, so that the eight leaves share one layout and differ only in their
// virtual table.
class CEfuseConfigInfo : public CMpFlow_Efuse {};
class CEfuseInfo : public CEfuseConfigInfo {};

class CEfuseInfo_USB final : public CEfuseInfo {
 public:
  // A data image of exactly 40 or 80 bytes, or a firmware image of exactly
  // 40, is a bare EFUSE image: 1, block member kNoBlock (used from its
  // start). Any other length needs a vendor tag to place its EFUSE block
  // (efuse::LocateEfuseBlock): 1 with the block member set, else 0 with it
  // kNoBlock. Any other buffer gives 1 unchecked and sets nothing.
  int CheckImage(const uint8_t* buffer, uint32_t length) override;
  int Silence_WriteBin(const std::string& path) override;
  int ReadIntoDataImage() override { return Read(); }
  int Silence_ReadBin(const std::string& path) override;
  int Silence_ReadTxt(const std::string& path) override;

  int Read();
  int Download();

 private:
  int ReadIntoFile(const std::string& path, bool text);
};

class CEfuseInfo_PCIE final : public CEfuseInfo {
 public:
  // 1 for an image of exactly 8 bytes, whichever buffer; sets nothing.
  int CheckImage(const uint8_t* buffer, uint32_t length) override;
  int Silence_WriteBin(const std::string& path) override;
  int ReadIntoDataImage() override { return Read(); }
  int Silence_ReadBin(const std::string& path) override;
  int Silence_ReadTxt(const std::string& path) override;

  int Read();
  int Download();
};
