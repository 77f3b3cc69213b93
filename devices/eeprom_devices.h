// EEPROM device classes.
#pragma once

#include <string>

#include "devices/dev_flow.h"

// A level of the device ladder that adds nothing: every medium has the same
// levels, so that the eight leaves share one layout and differ only in their
// virtual table.
class CMpFlow_Eeprom : public CDevFlow {};
class CEepromConfigInfo : public CMpFlow_Eeprom {};
class CEepromInfo : public CEepromConfigInfo {};

// The fixed layout of USB EEPROM and USB flash images (string area at 9, its
// config byte at 8), shared by the two USB leaves as their serial decoder.
std::string SerialOfFixedLayout(CEestrFormat& codec, const uint8_t* image, uint32_t length);

class CEepromInfo_USB final : public CEepromInfo {
 public:
  std::string GetSerial(const uint8_t* image, uint32_t length) override;
  // 1 when the first two bytes, high byte first, are a USB EEPROM header.
  // Any buffer is checked alike; no block member is set.
  int CheckImage(const uint8_t* buffer, uint32_t length) override;
  int Silence_WriteBin(const std::string& path) override;
  int ReadIntoDataImage() override { return Read(); }
  int Silence_ReadBin(const std::string& path) override;
  int Silence_ReadTxt(const std::string& path) override;
  int Silence_Erase(int reset) override;

  // Steps; each reports its own progress, success and errors.
  int Read();
  int Download();
  // Erase with a reset of the hub afterwards.
  int Erase();

 private:
  // The erase of the console's C option: no reset.
  int EraseWithoutReset();
};

class CEepromInfo_PCIE final : public CEepromInfo {
 public:
  // 1 when the image starts with the PCIe signature 0C 00 0C AA. Any buffer
  // is checked alike; no block member is set.
  int CheckImage(const uint8_t* buffer, uint32_t length) override;
  int Silence_WriteBin(const std::string& path) override;
  int ReadIntoDataImage() override { return Read(); }
  int Silence_ReadBin(const std::string& path) override;
  int Silence_ReadTxt(const std::string& path) override;

  int Read();
  int Download();
};
