// The device class ladder per medium and bus. Only the eight leaves are ever
// created; the intermediate classes add nothing of their own.
#pragma once

#include "devices/dev_type_info.h"

// EFUSE
class CMpFlow_Efuse : public CDevFlow {};
class CEfuseConfigInfo : public CMpFlow_Efuse {};
class CEfuseInfo : public CEfuseConfigInfo {};
class CEfuseInfo_USB final : public CEfuseInfo {};
class CEfuseInfo_PCIE final : public CEfuseInfo {};

// EEPROM
class CMpFlow_Eeprom : public CDevFlow {};
class CEepromConfigInfo : public CMpFlow_Eeprom {};
class CEepromInfo : public CEepromConfigInfo {};
class CEepromInfo_USB final : public CEepromInfo {};
class CEepromInfo_PCIE final : public CEepromInfo {};

// FLASH: its ladder passes through the EEPROM configuration class.
class CMpFlow_Flash : public CEepromConfigInfo {};
class CFlashConfigInfo : public CMpFlow_Flash {};
class CFlashInfo : public CFlashConfigInfo {};
class CFlashInfo_USB final : public CFlashInfo {};
class CFlashInfo_PCIE final : public CFlashInfo {};

// Serial flash
class CMpFlow_SerialFlash : public CDevFlow {};
class CSerialFlashConfigInfo : public CMpFlow_SerialFlash {};
class CSerialFlashInfo : public CSerialFlashConfigInfo {};
class CSerialFlashInfo_USB final : public CSerialFlashInfo {};
class CSerialFlashInfo_PCIE final : public CSerialFlashInfo {};
