// Device operations of the EEPROM devices: read, write and erase inside the
// operation frame, the image checks and their console forms. The USB leaf
// resets the hub after it changed the EEPROM so that the hub reloads its
// settings; behind PCIe there is no hub to reset.
#include <string>

#include "devices/dump_file.h"
#include "devices/eeprom_devices.h"
#include "diag/trace_log.h"
#include "files/file_helpers.h"
#include "hubaccess/notify.h"
#include "res/strings.h"

namespace {

// Header words of the USB EEPROM layouts the tool accepts.
bool IsUsbEepromHeader(uint16_t word) {
  switch (word) {
    case 0x0807:
    case 0x0809:
    case 0x080B:
    case 0x1006:
    case 0x1008:
    case 0x100A:
      return true;
    default:
      return false;
  }
}

// The read step of both leaves: a fresh 128-byte image of 0xFF, so that
// whatever the read does not reach stays 0xFF.
int ReadSteps(CMpFlow2& flow) {
  flow.m_dataImage.assign(kEepromSize, 0xFF);
  if (!flow.MP_ReadEeprom(flow.m_dataImage.data())) {
    flow.ReportError(msg::kReadEepromFail);
    return 0;
  }
  flow.ReportProgress(100);
  flow.ReportSuccess(msg::kReadEepromSucceed);
  return 1;
}

// The write of both leaves: always erase first, so that bytes beyond a short
// image do not keep old settings.
int EraseThenWrite(CMpFlow2& flow) {
  if (!flow.MP_EraseEeprom()) {
    flow.ReportError(msg::kEraseEepromFail);
    return 0;
  }
  flow.ReportProgress(30);
  if (!flow.MP_UpdateEeprom(flow.m_firmwareImage.data(),
                            static_cast<uint32_t>(flow.m_firmwareImage.size()))) {
    flow.ReportError(msg::kUpdateEepromDataFail);
    return 0;
  }
  return 1;
}

}  // namespace

std::string SerialOfFixedLayout(CEestrFormat& codec, const uint8_t* image, uint32_t length) {
  if (image == nullptr) return std::string();
  codec.ParseStrings(image, length, 9, 8, 0);
  return codec.GetSerialNumber();
}

// --- CEepromInfo_USB -------------------------------------------------------

std::string CEepromInfo_USB::GetSerial(const uint8_t* image, uint32_t length) {
  return SerialOfFixedLayout(*this, image, length);
}

int CEepromInfo_USB::CheckImage(const uint8_t* buffer, uint32_t length) {
  if (buffer == nullptr || length < 2) return 0;
  return IsUsbEepromHeader(static_cast<uint16_t>(buffer[0] << 8 | buffer[1])) ? 1 : 0;
}

int CEepromInfo_USB::Read() {
  TraceScope trace("CEepromInfo_USB::Read", kTraceDevice);
  return RunInOperationFrame([this] { return ReadSteps(*this); });
}

int CEepromInfo_USB::Erase() {
  TraceScope trace("CEepromInfo_USB::Erase", kTraceDevice);
  return RunInOperationFrame([this] {
    if (!MP_EraseEeprom()) {
      ReportError(msg::kEraseEepromFail);
      return 0;
    }
    ReportProgress(40);
    if (!ResetAndReopen(kResetSoftware)) {
      ReportError(msg::kResetDeviceFail);
      return 0;
    }
    ReportProgress(100);
    ReportSuccess(msg::kEraseEepromSucceed);
    return 1;
  });
}

int CEepromInfo_USB::EraseWithoutReset() {
  TraceScope trace("CEepromInfo_USB::EraseWithoutReset", kTraceDevice);
  return RunInOperationFrame([this] {
    if (!MP_EraseEeprom()) {
      ReportError(msg::kEraseEepromFail);
      return 0;
    }
    ReportProgress(40);
    ReportProgress(100);
    ReportSuccess(msg::kEraseEepromSucceed);
    return 1;
  });
}

int CEepromInfo_USB::Download() {
  TraceScope trace("CEepromInfo_USB::Download", kTraceDevice);
  return RunInOperationFrame([this] {
    if (!EraseThenWrite(*this)) return 0;
    ReportProgress(50);
    if (!ResetAndReopen(kResetSoftware)) {
      ReportError(msg::kResetDeviceFail);
      return 0;
    }
    ReportProgress(100);
    ReportSuccess(msg::kDownloadEepromSucceed);
    return 1;
  });
}

int CEepromInfo_USB::Silence_WriteBin(const std::string& path) {
  TraceScope trace("CEepromInfo_USB::Silence_WriteBin", kTraceDevice);
  m_strFirmwarePath = path;
  if (!LoadFirmwareFile()) {
    ReportError(msg::kLoadEepromDataFail);
    return 0;
  }
  return Download();
}

int CEepromInfo_USB::Silence_ReadBin(const std::string& path) {
  if (Read() == 0) return 0;
  return WriteDumpFile(reporter(), path, m_dataImage, false);
}

int CEepromInfo_USB::Silence_ReadTxt(const std::string& path) {
  if (Read() == 0) return 0;
  return WriteDumpFile(reporter(), path, m_dataImage, true);
}

int CEepromInfo_USB::Silence_Erase(int reset) {
  return reset == 1 ? Erase() : EraseWithoutReset();
}

// --- CEepromInfo_PCIE ------------------------------------------------------

int CEepromInfo_PCIE::CheckImage(const uint8_t* buffer, uint32_t length) {
  static const uint8_t kSignature[4] = {0x0C, 0x00, 0x0C, 0xAA};
  if (buffer == nullptr || length < 4) return 0;
  for (int i = 0; i < 4; ++i) {
    if (buffer[i] != kSignature[i]) return 0;
  }
  return 1;
}

int CEepromInfo_PCIE::Read() {
  TraceScope trace("CEepromInfo_PCIE::Read", kTraceDevice);
  return RunInOperationFrame([this] { return ReadSteps(*this); });
}

int CEepromInfo_PCIE::Download() {
  TraceScope trace("CEepromInfo_PCIE::Download", kTraceDevice);
  return RunInOperationFrame([this] {
    if (!EraseThenWrite(*this)) return 0;
    ReportProgress(100);
    ReportSuccess(msg::kDownloadEepromSucceed);
    return 1;
  });
}

int CEepromInfo_PCIE::Silence_WriteBin(const std::string& path) {
  TraceScope trace("CEepromInfo_PCIE::Silence_WriteBin", kTraceDevice);
  m_strFirmwarePath = path;
  if (!LoadFirmwareFile()) {
    ReportError(msg::kLoadEepromDataFail);
    return 0;
  }
  return Download();
}

int CEepromInfo_PCIE::Silence_ReadBin(const std::string& path) {
  if (Read() == 0) return 0;
  return WriteDumpFile(reporter(), path, m_dataImage, false);
}

int CEepromInfo_PCIE::Silence_ReadTxt(const std::string& path) {
  if (Read() == 0) return 0;
  return WriteDumpFile(reporter(), path, m_dataImage, true);
}
