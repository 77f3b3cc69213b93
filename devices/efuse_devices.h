// EFUSE device classes.
#pragma once

#include "devices/dev_type_info.h"

class CMpFlow_Efuse : public CDevFlow {};
class CEfuseConfigInfo : public CMpFlow_Efuse {};
class CEfuseInfo : public CEfuseConfigInfo {};
class CEfuseInfo_USB final : public CEfuseInfo {};
class CEfuseInfo_PCIE final : public CEfuseInfo {};
