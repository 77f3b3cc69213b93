// Device operations of the USB flash device: read, firmware download, the
// downstream port test, the image check and their console forms.
#include <cstdio>
#include <string>
#include <vector>

#include "config/profile_accessors.h"
#include "console/console_write.h"
#include "devices/dump_file.h"
#include "devices/flash_devices.h"
#include "devices/image_codec.h"
#include "diag/trace_log.h"
#include "files/file_helpers.h"
#include "hubaccess/device_list.h"
#include "hubaccess/notify.h"
#include "platform/clock.h"
#include "res/strings.h"

namespace {

constexpr int kDownloadAttempts = 2;
constexpr uint32_t kPortTextWaitMs = 10;
constexpr uint32_t kPortPollWaitMs = 10;
constexpr uint32_t kPortTestLimitMs = 1000;

// Bytes of the vendor block that the checksum step clears first.
constexpr uint32_t kChecksumClearFrom = 11;
constexpr uint32_t kChecksumClearCount = 5;

// Posts one text line of the port test.
void PostTextLine(Reporter& reporter, const std::string& text) {
  reporter.ReportText(text);
  platform::SleepMs(kPortTextWaitMs);
}

// What the port-test station must show with a good hub plugged in, counted
// from the system's device list (a hub linked at SuperSpeed shows up twice:
// as a USB 2 hub and as a USB 3 hub).
constexpr uint8_t kStationUsb2Interfaces = 10;
constexpr uint8_t kStationUsb3Interfaces = 5;
constexpr uint8_t kStationUsb2OnlyInterfaces = 5;

// The verdict of one look at the device list, from the counts of the maker's
// hub interfaces in their USB 2 role (`usb2`) and USB 3 role (`usb3`). True
// for exactly two pictures: 10 USB 2 with 5 USB 3, or 5 USB 2 whatever the
// USB 3 count. Any other picture is false: not a failure yet, since hubs may
// still be enumerating; TestPorts looks again until its time is up.
bool PortsPass(uint8_t usb2, uint8_t usb3) {
  return (usb2 == kStationUsb2Interfaces && usb3 == kStationUsb3Interfaces) ||
         (usb2 != kStationUsb2Interfaces && usb2 == kStationUsb2OnlyInterfaces);
}

}  // namespace

std::string CFlashInfo_USB::GetSerial(const uint8_t* image, uint32_t length) {
  return SerialOfFixedLayout(*this, image, length);
}

int CFlashInfo_USB::CheckImage(const uint8_t* buffer, uint32_t length) {
  TraceScope trace("CFlashInfo_USB::CheckImage", kTraceDevice);
  if (buffer == nullptr) return 0;
  if (buffer == m_dataImage.data()) {
    m_nDataBlock = FindFirmwareTag(buffer, length);
    return m_nDataBlock != kNoBlock ? 1 : 0;
  }
  if (buffer == m_firmwareImage.data()) {
    m_nFirmwareBlock = FindFirmwareTag(buffer, length);
    return m_nFirmwareBlock != kNoBlock ? 1 : 0;
  }
  return 0;
}

bool CFlashInfo_USB::WriteChecksums() {
  const uint32_t length = static_cast<uint32_t>(m_firmwareImage.size());
  // The checksum words sit at fixed offsets of the first 32 KiB; a shorter
  // image has no place for them and must not reach the hub.
  if (length < kChecksumImageSize) {
    ConsoleWrite("Firmware image is shorter than 32 KiB, it cannot carry checksums.\r\n", false,
                 kConsoleRed);
    ReportError(msg::kLoadFlashDataFail);
    return false;
  }
  // The console loads the file without checking it, so the vendor block may
  // not be known yet; without one there is nothing to clear.
  if (m_nFirmwareBlock == kNoBlock) CheckImage(m_firmwareImage.data(), length);
  if (m_nFirmwareBlock != kNoBlock) {
    const uint32_t from = static_cast<uint32_t>(m_nFirmwareBlock) + kChecksumClearFrom;
    for (uint32_t i = 0; i < kChecksumClearCount && from + i < length; ++i) {
      m_firmwareImage[from + i] = 0;
    }
  }
  return WriteImageChecksums(m_firmwareImage.Writable().data(), length);
}

int CFlashInfo_USB::Download() {
  TraceScope trace("CFlashInfo_USB::Download", kTraceDevice);
  BeginProgressRun();
  if (IsCheckSumEnabled() && !WriteChecksums()) return 0;

  int result = 0;
  if (!OpenHubForUpdate()) {
    ConsoleWrite("Open hub to ROM code mode fail.\r\n", false, kConsoleRed);
  } else {
    ConsoleWrite("Begin to download firmware to hub.\r\n", false, kConsoleCyan);
    const uint32_t length = static_cast<uint32_t>(m_firmwareImage.size());
    RetriedAttempts attempts(reporter());
    // A second attempt needs the hub: after a failed reset it is closed, and
    // trying again would only bury the reset error under an erase error. A
    // stop only prevents the second attempt: the first one always runs, so
    // that a stop before it ends in the erase step's error like any other,
    // never in a failure without a result code.
    for (int attempt = 1; attempt <= kDownloadAttempts && result == 0 && m_hHub != 0 &&
                          (attempt == 1 || !IsStopRequested());
         ++attempt) {
      if (attempt > 1) {
        char line[96];
        std::snprintf(line, sizeof line, "Download attempt %d failed (error %u), trying again.\r\n",
                      attempt - 1, reporter().ResultCode());
        ConsoleWrite(line, false, kConsoleCyan);
        TraceLine(trace, "download attempt %d failed with error %u, trying again\n", attempt - 1,
                  reporter().ResultCode());
        // A hub that lost its power during the first attempt started again
        // as when plugged in: its handle is gone, and it may run whatever its
        // flash now holds. It is opened again and brought into ROM code mode
        // as for the first attempt; a hub still waiting in ROM code is kept.
        if (!IsRomCodeMode()) {
          TraceLine(trace, "the hub is not in ROM code mode, opening it again\n");
          CloseHub();
          if (!OpenHubForUpdate()) {
            ConsoleWrite("Open hub to ROM code mode fail.\r\n", false, kConsoleRed);
            break;
          }
        }
      }
      result = UpdateFlashCode(m_firmwareImage.data(), length);
      // The hub holds what the last attempt wrote; an error that an earlier
      // attempt reported no longer describes it.
      if (result == 1 && attempt > 1) attempts.Succeeded();
      if (result == 0 && attempt == 1) attempts.FirstFailed();
    }
    if (result == 0) {
      attempts.AllFailed();
      ConsoleWrite("Download firmware to hub fail.\r\n", false, kConsoleRed);
    } else {
      ConsoleWrite("Update flash code complete 100%.\r\n", true, kConsoleCyan);
      ReportProgress(100);
      ReportSuccess(msg::kFirmwareUpdateSucceed);
    }
  }
  CloseHub();
  return result;
}

int CFlashInfo_USB::Read() {
  TraceScope trace("CFlashInfo_USB::Read", kTraceDevice);
  BeginProgressRun();
  if (ViolatesOneHubRule()) return 0;
  int result = 0;
  if (OpenHubForUpdate()) {
    result = ReadFlashImage();
    if (result == 1) {
      ReportProgress(100);
      ReportSuccess(msg::kReadFlashSucceed);
    }
  }
  CloseHub();
  return result;
}

int CFlashInfo_USB::TestPorts() {
  TraceScope trace("CFlashInfo_USB::TestPorts", kTraceDevice);
  PostTextLine(reporter(), "Begin to Test Downstream Port\r\n");
  bool pass = false;
  for (uint32_t elapsedMs = 0;;) {
    std::vector<HubInterface> hubs;
    EnumHubInterfaces(hubs);
    pass = PortsPass(CountUsb2Hubs(hubs), CountUsb3Hubs(hubs));
    if (pass) break;
    platform::SleepMs(kPortPollWaitMs);
    elapsedMs += kPortPollWaitMs;
    if (elapsedMs > kPortTestLimitMs) break;
  }
  TraceLine(trace, "Downstream port test %s\n", pass ? "PASS" : "FAIL");
  PostTextLine(reporter(),
               pass ? "Downstream port Test PASS!\r\n" : "Downstream port Test FAIL!\r\n");
  PostTextLine(reporter(), pass ? "PASS\n" : "FAIL\n");
  if (pass) {
    ReportSuccess(msg::kUpdateFlashSucceed);
  } else {
    ReportError(msg::kCheckPortFail);
  }
  return 0;
}

int CFlashInfo_USB::Silence_WriteBin(const std::string& path) {
  TraceScope trace("CFlashInfo_USB::Silence_WriteBin", kTraceDevice);
  m_strFirmwarePath = path;
  if (!LoadFirmwareFile()) {
    ReportError(msg::kLoadFlashDataFail);
    ConsoleWrite("Load firmware binary file fail.", false, kConsoleRed);
    return 0;
  }
  ConsoleWrite("Load firmware binary file success.\r\n", false, kConsoleDefault);
  return Download();
}

int CFlashInfo_USB::ReadIntoDataImage() {
  const int result = Read();
  // The flash is read in ROM code; Read reset a hub that ran its firmware
  // into it (m_bRomCodeReady 0 after a read that got that far).
  if (result == 1 && m_bRomCodeReady == 0 && OpenAnyHub()) {
    ResetAndReopen(kResetSoftware);
    CloseHub();
  }
  return result;
}

int CFlashInfo_USB::Silence_ReadBin(const std::string& path) {
  TraceScope trace("CFlashInfo_USB::Silence_ReadBin", kTraceDevice);
  if (Read() == 0) return 0;
  return WriteDumpFile(reporter(), path, m_dataImage, false);
}

int CFlashInfo_USB::Silence_ReadTxt(const std::string& path) {
  TraceScope trace("CFlashInfo_USB::Silence_ReadTxt", kTraceDevice);
  if (Read() == 0) return 0;
  return WriteDumpFile(reporter(), path, m_dataImage, true);
}

int CFlashInfo_USB::Silence_TestPorts() {
  return TestPorts();
}
