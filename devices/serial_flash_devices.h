// Serial flash device classes: every operation keeps its default (not
// supported); the medium keeps its place in the selection table.
#pragma once

#include "devices/dev_flow.h"

class CMpFlow_SerialFlash : public CDevFlow {};
class CSerialFlashConfigInfo : public CMpFlow_SerialFlash {};
class CSerialFlashInfo : public CSerialFlashConfigInfo {};
class CSerialFlashInfo_USB final : public CSerialFlashInfo {};
class CSerialFlashInfo_PCIE final : public CSerialFlashInfo {};
