// FLASH device classes; their ladder passes through the EEPROM configuration
// class.
#pragma once

#include <string>

#include "devices/eeprom_devices.h"

// A level of the device ladder that adds nothing: every medium has the same
// levels, so that the eight leaves share one layout and differ only in their
// virtual table.
class CMpFlow_Flash : public CEepromConfigInfo {};
class CFlashConfigInfo : public CMpFlow_Flash {};
class CFlashInfo : public CFlashConfigInfo {};

class CFlashInfo_USB final : public CFlashInfo {
 public:
  std::string GetSerial(const uint8_t* image, uint32_t length) override;
  // The vendor block is where the firmware tag stands (FindFirmwareTag): 1
  // when the data or firmware image has one, with its block member set (to
  // kNoBlock when not). Any other buffer gives 0 and sets nothing.
  int CheckImage(const uint8_t* buffer, uint32_t length) override;
  int Silence_WriteBin(const std::string& path) override;
  // The read of Silence_ReadBin, after which a hub that ran its firmware is
  // restarted into it: a verify leaves the hub running what it ran.
  int ReadIntoDataImage() override;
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

  // Updates of several hubs for the dialog (flash_multi_hub_ops.cpp); both
  // report every step as hub status notices (1052).
  int UpdateHubs(uint32_t hubCount) override;
  int UpdateLevelHubs(uint32_t levelCount) override;

  // The hub's vendor-setting bytes against the firmware image's vendor block
  // (hub_update.h).
  bool VendorSettingMatches();

 private:
  // The checksum step of Download; false (after reporting 41701) when the
  // image cannot carry checksums.
  bool WriteChecksums();
};

// Every operation keeps its default: a flash on PCIe is not supported.
class CFlashInfo_PCIE final : public CFlashInfo {};
