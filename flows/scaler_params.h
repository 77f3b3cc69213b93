#pragma once

#include <cstdint>

// Parameters of a scaler update.
struct ScalarParams {
  uint32_t wpReg = 0;     // write-protect register: high byte page, low byte register
  uint32_t ppReg = 0;     // push-pull register, same form
  uint32_t codeMode = 0;  // 0 boot code, 1 user code
  uint32_t userArea = 0;  // high 16 bits: count of 64 KiB blocks, low 16 bits: first block
};
