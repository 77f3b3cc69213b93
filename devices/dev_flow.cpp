/*
 * Gives the answers of a device that overrides nothing: every operation returns 0. The two updates
 * report kNotSupport through ReportError, the Silence_ calls only set g_dwErrorCode, and
 * CheckImage does neither.
 */
#include "devices/dev_flow.h"

#include "hubaccess/notify.h"
#include "res/strings.h"

int CDevFlow::UpdateHubs(uint32_t) {
  ReportError(msg::kNotSupport);
  return 0;
}

int CDevFlow::UpdateLevelHubs(uint32_t) {
  ReportError(msg::kNotSupport);
  return 0;
}

int CDevFlow::CheckImage(const uint8_t*, uint32_t) {
  return 0;
}

int CDevFlow::NotSupportedSilently() {
  g_dwErrorCode = msg::kNotSupport;
  return 0;
}

int CDevFlow::Silence_WriteBin(const std::string&) {
  return NotSupportedSilently();
}
int CDevFlow::Silence_ReadBin(const std::string&) {
  return NotSupportedSilently();
}
int CDevFlow::Silence_ReadTxt(const std::string&) {
  return NotSupportedSilently();
}
int CDevFlow::Silence_Erase(int) {
  return NotSupportedSilently();
}
int CDevFlow::Silence_TestPorts() {
  return NotSupportedSilently();
}
int CDevFlow::Silence_UpdateScalar(const std::string&, ScalarParams*) {
  return NotSupportedSilently();
}

// On 1 the hub is open and the caller must close it; RunInOperationFrame does so after its steps.
int CDevFlow::OpenHubOrReport() {
  if (OpenAnyHub()) return 1;
  ReportError(msg::kDetectDeviceFail);
  return 0;
}
