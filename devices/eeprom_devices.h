// EEPROM device classes.
#pragma once

#include "devices/dev_type_info.h"

class CMpFlow_Eeprom : public CDevFlow {};
class CEepromConfigInfo : public CMpFlow_Eeprom {};
class CEepromInfo : public CEepromConfigInfo {};
class CEepromInfo_USB final : public CEepromInfo {};
class CEepromInfo_PCIE final : public CEepromInfo {};
