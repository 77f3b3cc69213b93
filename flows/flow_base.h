// The flow chain every device object rests on: the library binding with the
// hub search, the operation buffers, and the transfer flows of each medium.
#pragma once

#include <cstdint>

#include "hubaccess/operation_buffers.h"
#include "hubaccess/vek_fun.h"

class CShowInfo {};

class CMpFlow : public CVekFun, public CMpConfig, public CShowInfo {
 public:
  ~CMpFlow() override = default;
};
