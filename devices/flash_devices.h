// FLASH device classes; their ladder passes through the EEPROM configuration
// class.
#pragma once

#include <string>

#include "devices/eeprom_devices.h"

class CMpFlow_Flash : public CEepromConfigInfo {};
class CFlashConfigInfo : public CMpFlow_Flash {};
class CFlashInfo : public CFlashConfigInfo {};

class CFlashInfo_USB final : public CFlashInfo {
 public:
  std::string GetSerial(const uint8_t* image, uint32_t length) override;
  int CheckImage(const uint8_t* buffer, uint32_t length) override;
  int Silence_WriteBin(const std::string& path) override;
  int Silence_ReadBin(const std::string& path) override;
  int Silence_ReadTxt(const std::string& path) override;
  int Silence_TestPorts() override;

  // Scaler update over the hub's I2C bridge (flash_scaler_ops.cpp).
  int Silence_UpdateScalar(const std::string& path, ScalarParams* params) override;
  int UpdateScalar(ScalarParams* params, uint32_t extra);

  // Steps; each reports its own progress, success and errors.
  int Read();
  int Download();
  // Always 0; the verdict travels as success 41753 or error 41807.
  int TestPorts();

 private:
  // The checksum step of Download; false (after reporting 41701) when the
  // image cannot carry checksums.
  bool WriteChecksums();
};

class CFlashInfo_PCIE final : public CFlashInfo {};
