// The flow chain every device object rests on: the library binding with the
// hub search, the operation buffers, and the transfer flows of each medium.
#pragma once

#include <cstdint>

#include "hubaccess/operation_buffers.h"
#include "hubaccess/vek_fun.h"

// Display sink of the flow chain: every display goes through the console and
// the notifications, so it holds nothing; kept as a base of the device object.
class CShowInfo {};

class CMpFlow : public CVekFun, public CMpConfig, public CShowInfo {
 public:
  ~CMpFlow() override = default;
};
