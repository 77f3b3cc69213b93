// Scaler update of the USB flash device: the console loads the scaler file and
// the update runs on the first hub found, without ROM code mode.
#include "console/console_write.h"
#include "devices/flash_devices.h"
#include "diag/trace_log.h"
#include "hubaccess/notify.h"
#include "res/strings.h"

// Loads the scaler file at the given path, then has UpdateScalar write m_scalerImage to a hub.
// UpdateScalar loads nothing itself, so the load has to come first. Each failure ends in 0, and a
// nonzero update result is passed on unchanged.
int CFlashInfo_USB::Silence_UpdateScalar(const std::string& path, ScalarParams* params) {
  TraceScope scope("CFlashInfo_USB::Silence_UpdateScalar", kTraceDevice);
  // LoadScalerFile takes no argument, so the path has to be stored first.
  m_strScalerPath = path;
  if (!LoadScalerFile()) {
    ReportError(msg::kLoadFlashDataFail);
    ConsoleWrite("Load scalar binary file fail.", false, kConsoleRed);
    return 0;
  }
  ConsoleWrite("Load scalar binary file success.\r\n", false, kConsoleDefault);
  const int result = UpdateScalar(params, 0);
  if (result != 0) {
    ConsoleWrite("Update scalar success.\r\n", false, kConsoleDefault);
    return result;
  }
  ConsoleWrite("Update scalar failed, please check.\r\n", false, kConsoleDefault);
  return 0;
}

// The hub is opened before params is checked: with no hub and null params the error is
// kDetectDeviceFail, not kNoText.
int CFlashInfo_USB::UpdateScalar(ScalarParams* params, uint32_t /*extra*/) {
  TraceScope scope("CFlashInfo_USB::UpdateScalar", kTraceDevice);
  int result = 0;
  if (!OpenAnyHub()) {
    ConsoleWrite("Open hub for Scalar update failed! \r\n", false, kConsoleRed);
    ReportError(msg::kDetectDeviceFail);
  } else if (params == nullptr) {
    ConsoleWrite("Input Scalar Data cannot be empty! \r\n", false, kConsoleRed);
    ReportError(msg::kNoText);
  } else {
    result = UpdateScalarFirmware(m_scalerImage.data(), static_cast<uint32_t>(m_scalerImage.size()),
                                  params);
    if (result == 0) {
      ConsoleWrite("Scalar Update firmware failed! \r\n", false, kConsoleRed);
    } else {
      ReportProgress(100);
      ReportSuccess(msg::kFirmwareUpdateSucceed);
    }
  }
  // Every branch ends here, even a failed open, so an early return above would skip the close.
  CloseHub();
  return result;
}
