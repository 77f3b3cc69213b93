#include "devices/device_selection.h"

#include <optional>

#include "config/ic_type_ini.h"
#include "devices/device_classes.h"
#include "devices/write_record.h"
#include "hubaccess/notify.h"
#include "hubaccess/operation_buffers.h"
#include "platform/console.h"
#include "platform/files.h"
#include "res/strings.h"

CDevFlow* g_pDevice = nullptr;

CDevFlow* NewDeviceFor(int projectType, int busType) {
  const bool usb = busType == BUS_USB;
  if (busType != BUS_USB && busType != BUS_PCIE) return nullptr;
  switch (projectType) {
    case PROJECT_EFUSE:
      return usb ? static_cast<CDevFlow*>(new CEfuseInfo_USB) : new CEfuseInfo_PCIE;
    case PROJECT_FLASH:
      return usb ? static_cast<CDevFlow*>(new CFlashInfo_USB) : new CFlashInfo_PCIE;
    case PROJECT_EEPROM:
      return usb ? static_cast<CDevFlow*>(new CEepromInfo_USB) : new CEepromInfo_PCIE;
    case PROJECT_SERIALFLASH:
      return usb ? static_cast<CDevFlow*>(new CSerialFlashInfo_USB) : new CSerialFlashInfo_PCIE;
    default:
      return nullptr;
  }
}

void ReleaseDevice() {
  if (g_pDevice == nullptr) return;
  g_pDevice->UnloadHubLibrary();
  g_pDevice->FreeBuffers();
  delete g_pDevice;
  g_pDevice = nullptr;
}

void CreateDevice() {
  ReleaseDevice();
  g_pDevice = NewDeviceFor(g_nProjectType, g_nBusType);
  g_dwErrorCode = 0;
}

namespace {

// Binds the library around one console operation; a write command's record,
// when given, notes the hub before and after the operation.
template <typename Operation>
int RunBound(WriteRecord* record, Operation&& operation) {
  g_dwErrorCode = 0;
  CDevFlow* device = g_pDevice;
  if (device == nullptr) {
    // No device class serves the configured pair.
    ProcessReporter().ReportError(msg::kNotSupport);
    return 0;
  }
  if (!device->LoadHubLibrary()) {
    device->ReportFatal(msg::kLoadLibFail);
    return 0;
  }
  if (!device->ResolveFunctions()) {
    device->ReportFatal(msg::kLoadFunFail);
    device->UnloadHubLibrary();
    return 0;
  }
  if (record != nullptr) record->Before(*device);
  const int result = operation(*device);
  if (record != nullptr) record->After(*device);
  device->UnloadHubLibrary();
  return result;
}

// The medium's own error for a file that cannot be used.
uint32_t LoadFailCode() {
  switch (g_nProjectType) {
    case PROJECT_EFUSE:
      return msg::kLoadEfuseDataFail;
    case PROJECT_EEPROM:
      return msg::kLoadEepromDataFail;
    default:
      return msg::kLoadFlashDataFail;
  }
}

}  // namespace

int RunDeviceCommand(char letter, const std::string& path) {
  // Writes leave a line in the production record; reads, erases and the port
  // test change no unit's firmware and leave none.
  std::optional<WriteRecord> record;
  if (letter == 'W') {
    record.emplace("-w", path);
    // A file that is too large, unreadable or not the pinned release is
    // refused before the library is loaded, so that no hub is touched; the
    // refusal is recorded like any failed write.
    const std::string refusal =
        platform::PathExists(path) ? FirmwareFileRefusal(path) : std::string();
    if (!refusal.empty() && g_pDevice != nullptr) {
      platform::WriteStderr(refusal + "\n");
      g_dwErrorCode = 0;
      g_pDevice->ReportError(LoadFailCode());
      record->Finish(g_dwErrorCode);
      return 0;
    }
  }
  const int result = RunBound(record ? &*record : nullptr, [&](CDevFlow& device) -> int {
    switch (letter) {
      case 'C':
        return device.Silence_Erase(0);
      case 'E':
        return device.Silence_Erase(1);
      case 'M':
        return device.Silence_TestPorts();
      case 'R':
        return device.Silence_ReadBin(path);
      case 'T':
        return device.Silence_ReadTxt(path);
      case 'W':
        return device.Silence_WriteBin(path);
      default:
        g_dwErrorCode = msg::kNotSupport;
        return 1;
    }
  });
  if (record) record->Finish(g_dwErrorCode);
  return result;
}

int RunScalarCommand(const std::string& path, int32_t wpReg, int32_t ppReg, int32_t codeMode) {
  WriteRecord record("-s", path);
  const int result = RunBound(&record, [&](CDevFlow& device) -> int {
    ScalarParams params;
    params.wpReg = static_cast<uint32_t>(wpReg);
    params.ppReg = static_cast<uint32_t>(ppReg);
    params.codeMode = static_cast<uint32_t>(codeMode);
    params.userArea = 0;
    return device.Silence_UpdateScalar(path, &params);
  });
  record.Finish(g_dwErrorCode);
  return result;
}
