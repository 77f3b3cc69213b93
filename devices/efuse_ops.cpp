// The device operations of the two EFUSE leaves. Only the USB leaf reaches
// the EFUSE; the PCIe leaf opens and closes the hub and transfers nothing.
#include <string>

#include "devices/dump_file.h"
#include "devices/efuse_devices.h"
#include "diag/trace_log.h"
#include "files/file_helpers.h"
#include "hubaccess/notify.h"
#include "res/strings.h"

// ---------------------------------------------------------------------------
// USB

int CEfuseInfo_USB::CheckImage(const uint8_t* buffer, uint32_t length) {
  TraceScope scope("CEfuseInfo_USB::CheckImage", kTraceDevice);
  // The image is recognised by its address, not its content, so callers have to pass the vector's
  // own data pointer; a copy of the same bytes would fall through to the unchecked 1 at the end.
  if (buffer == m_dataImage.data()) {
    if (length == efuse::kSize || length == efuse::kMergeSize) {
      m_nDataBlock = kNoBlock;
      return 1;
    }
    m_nDataBlock = efuse::LocateEfuseBlock(buffer, length);
    return m_nDataBlock != kNoBlock ? 1 : 0;
  }
  if (buffer == m_firmwareImage.data()) {
    // Cleared first so that a bare 40-byte image does not keep the block offset of an earlier
    // file, which WriteEfuseFromFirmware would use as its start. An 80-byte firmware file, unlike
    // an 80-byte data image, still needs a tag.
    m_nFirmwareBlock = kNoBlock;
    if (length == efuse::kSize) return 1;
    m_nFirmwareBlock = efuse::LocateEfuseBlock(buffer, length);
    return m_nFirmwareBlock != kNoBlock ? 1 : 0;
  }
  return 1;
}

int CEfuseInfo_USB::Read() {
  TraceScope scope("CEfuseInfo_USB::Read", kTraceDevice);
  return RunInOperationFrame([this]() -> int {
    if (ReadEfuseImage() != 1) return 0;
    ReportProgress(100);
    ReportSuccess(msg::kReadEfuseSucceed);
    return 1;
  });
}

int CEfuseInfo_USB::Download() {
  TraceScope scope("CEfuseInfo_USB::Download", kTraceDevice);
  return RunInOperationFrame([this]() -> int {
    if (WriteEfuseFromFirmware() != 1) return 0;
    ReportProgress(80);
    // The burn is already done at this point: a failed reset returns 0 although the new image was
    // written.
    if (!ResetAndReopen(kResetCodeAfterEfuse)) {
      ReportError(msg::kResetDeviceFail);
      return 0;
    }
    ReportProgress(100);
    ReportSuccess(msg::kDownloadEfuseSucceed);
    return 1;
  });
}

int CEfuseInfo_USB::Silence_WriteBin(const std::string& path) {
  TraceScope scope("CEfuseInfo_USB::Silence_WriteBin", kTraceDevice);
  m_strFirmwarePath = path;
  // The console burns from the start of the file, so a file shorter than one
  // EFUSE image is refused before any hub is touched.
  if (!LoadFirmwareFile() || m_firmwareImage.size() < efuse::kSize) {
    TraceLine(scope, "cannot use \"%s\" (%u bytes)\n", path.c_str(),
              static_cast<uint32_t>(m_firmwareImage.size()));
    ReportError(msg::kLoadEfuseDataFail);
    return 0;
  }
  // For the merge IC the length check above is not the last one: with a selector of 4 or higher
  // the burn starts 40 bytes further on, so a 40-byte file gets this far and is refused in
  // WriteEfuseFromFirmware, since 40 + 40 exceeds 40.
  return Download();
}

int CEfuseInfo_USB::ReadIntoFile(const std::string& path, bool text) {
  // A failed read stops here, before any folder or file is created.
  if (Read() == 0) return 0;
  return WriteDumpFile(reporter(), path, m_dataImage, text);
}

int CEfuseInfo_USB::Silence_ReadBin(const std::string& path) {
  TraceScope scope("CEfuseInfo_USB::Silence_ReadBin", kTraceDevice);
  return ReadIntoFile(path, false);
}

int CEfuseInfo_USB::Silence_ReadTxt(const std::string& path) {
  TraceScope scope("CEfuseInfo_USB::Silence_ReadTxt", kTraceDevice);
  return ReadIntoFile(path, true);
}

// ---------------------------------------------------------------------------
// PCIe

int CEfuseInfo_PCIE::CheckImage(const uint8_t*, uint32_t length) {
  // Length alone decides: 8 bytes pass whatever they hold, and a 40-byte USB image gives 0.
  return length == efuse::kPcieSize ? 1 : 0;
}

int CEfuseInfo_PCIE::Read() {
  return RunInOperationFrame([this]() -> int { return EFP_ReadEx(); });
}

int CEfuseInfo_PCIE::Download() {
  return RunInOperationFrame([this]() -> int { return EFP_DownloadEx(); });
}

int CEfuseInfo_PCIE::Silence_WriteBin(const std::string& path) {
  TraceScope scope("CEfuseInfo_PCIE::EFP_Silence_WriteBin", kTraceDevice);
  m_strFirmwarePath = path;
  if (!LoadFirmwareFile()) {
    ReportError(msg::kLoadEfuseDataFail);
    return 0;
  }
  // A readable file still ends in 0, because EFP_DownloadEx burns nothing; loading it only decides
  // whether the load error is reported first.
  return Download();
}

int CEfuseInfo_PCIE::Silence_ReadBin(const std::string&) {
  TraceScope scope("CEfuseInfo_PCIE::EFP_Silence_ReadBin", kTraceDevice);
  // The PCIe read never succeeds, so no file is written.
  return Read();
}

int CEfuseInfo_PCIE::Silence_ReadTxt(const std::string&) {
  TraceScope scope("CEfuseInfo_PCIE::EFP_Silence_ReadTxt", kTraceDevice);
  return Read();
}
