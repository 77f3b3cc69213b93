// FLASH device classes; their ladder passes through the EEPROM configuration
// class.
#pragma once

#include "devices/eeprom_devices.h"

class CMpFlow_Flash : public CEepromConfigInfo {};
class CFlashConfigInfo : public CMpFlow_Flash {};
class CFlashInfo : public CFlashConfigInfo {};

class CFlashInfo_USB final : public CFlashInfo {
 public:
  // Scaler update over the hub's I2C bridge (flash_scaler_ops.cpp).
  int Silence_UpdateScalar(const std::string& path, ScalarParams* params) override;
  int UpdateScalar(ScalarParams* params, uint32_t extra);
};

class CFlashInfo_PCIE final : public CFlashInfo {};
