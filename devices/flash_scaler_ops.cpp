// Scaler update of the USB flash device.
#include "devices/flash_devices.h"

int CFlashInfo_USB::Silence_UpdateScalar(const std::string& path, ScalarParams* params) {
  return CDevFlow::Silence_UpdateScalar(path, params);
}

int CFlashInfo_USB::UpdateScalar(ScalarParams*, uint32_t) { return 0; }
