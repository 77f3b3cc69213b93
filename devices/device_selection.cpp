#include "devices/device_selection.h"

#include <optional>

#include "config/ic_type_ini.h"
#include "devices/device_classes.h"
#include "devices/write_record.h"
#include "hubaccess/hub_facts.h"
#include "hubaccess/notify.h"
#include "hubaccess/operation_buffers.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/files.h"
#include "res/strings.h"

CDevFlow* g_pDevice = nullptr;

CDevFlow* NewDeviceFor(int projectType, int busType) {
  const bool usb = busType == BUS_USB;
  // Checked before the switch because each case there treats whatever is not USB as PCIe.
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
  // Both calls need the live object, so they come before the delete; the null afterwards makes a
  // second release return at once.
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

// A snapshot of no hub: when it was taken.
HubSnapshot TimeOnlySnapshot() {
  HubSnapshot snapshot;
  snapshot.takenAt = platform::GetClock().Now();
  snapshot.tickMs = platform::TickMs();
  return snapshot;
}

// The place of the hub a read worked on, looked up without a request to any
// hub: opening a hub and asking its place send nothing to it. The hub the
// searches would take: the first the library enumerates (the one-hub rule
// leaves one, whose two halves share their place), or the pinned one.
HubSnapshot PlaceOfReadHub(CDevFlow& device) {
  constexpr uint32_t kLookLimit = 30;
  HubSnapshot snapshot;
  for (uint32_t index = 0; index < kLookLimit; ++index) {
    const QsHubHandle h = device.QsHub_Open(&index);
    if (h == 0) break;
    uint32_t a = 0, b = 0;
    const bool placed = device.QsHub_GetLocation(h, &a, &b) == 0;
    device.QsHub_Close(h);
    if (placed && device.AcceptsPlace(a, b)) {
      snapshot.found = true;
      snapshot.location = FormatHubLocation(a, b);
      break;
    }
  }
  return snapshot;
}

const char* RecordCommandFor(char letter) {
  switch (letter) {
    case 'W':
      return "-w";
    case 'R':
      return "-r";
    case 'T':
      return "-t";
    case 'V':
      return "-v";
    default:
      return nullptr;
  }
}

// Binds the library around one console operation; the record, when given,
// notes the hub before and after the operation, and so does the outcome.
template <typename Operation>
int RunBound(WriteRecord* record, ConsoleOutcome* outcome, Operation&& operation) {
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
  if (outcome != nullptr) {
    outcome->looked = true;
    outcome->before = SnapshotFirstHub(*device);
  }
  const int result = operation(*device);
  if (record != nullptr) record->After(*device);
  if (outcome != nullptr) outcome->after = SnapshotFirstHub(*device);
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

int RunDeviceCommand(char letter, const std::string& path, ConsoleOutcome* outcome) {
  // Erases and the port test read no unit's contents and change no firmware
  // a record would name; every other command leaves its line. A write's or a
  // verify's line hashes the file as the command found it; a read's line the
  // file the read wrote, so its record is made once the read is done. A read
  // sends no request beyond what it reads, so that it asks the hub exactly
  // what it always asked: its line names the hub's place (PlaceOfReadHub),
  // and its serial and firmware when the caller had the hub looked at
  // (`outcome`).
  const char* command = RecordCommandFor(letter);
  const bool readsIntoFile = letter == 'R' || letter == 'T';
  std::optional<WriteRecord> record;
  if (command != nullptr && !readsIntoFile) record.emplace(command, path);
  if (letter == 'W') {
    // A file that is too large, unreadable or not the pinned release is
    // refused before the library is loaded, so that no hub is touched; the
    // refusal is recorded like any failed write.
    const std::string refusal =
        platform::PathExists(path) ? FirmwareFileRefusal(path) : std::string();
    if (!refusal.empty() && g_pDevice != nullptr) {
      platform::WriteStderr(refusal + "\n");
      g_dwErrorCode = 0;
      g_pDevice->ReportError(LoadFailCode());
      const RecordOutcome refused = record->Finish(g_dwErrorCode);
      if (outcome != nullptr) outcome->recordKept = record->active() && !refused.Failed();
      return 0;
    }
  }
  const HubSnapshot started = TimeOnlySnapshot();
  HubSnapshot readHub;
  const int result = RunBound(record ? &*record : nullptr, outcome, [&](CDevFlow& device) -> int {
    switch (letter) {
      case 'C':
        return device.Silence_Erase(0);
      case 'E':
        return device.Silence_Erase(1);
      case 'M':
        return device.Silence_TestPorts();
      case 'R':
      case 'T': {
        const int read =
            letter == 'R' ? device.Silence_ReadBin(path) : device.Silence_ReadTxt(path);
        readHub = PlaceOfReadHub(device);
        return read;
      }
      case 'V':
        return device.Silence_VerifyBin(path);
      case 'W':
        return device.Silence_WriteBin(path);
      default:
        g_dwErrorCode = msg::kNotSupport;
        return 1;
    }
  });
  if (readsIntoFile) {
    record.emplace(command, path);
    // A read refused for several hubs read none of them: the line names no
    // hub, as a refused write's does.
    if (outcome != nullptr && outcome->looked && g_dwErrorCode != msg::kMoreThanOneDevice) {
      record->AddHub(outcome->before, outcome->after, g_dwErrorCode);
    } else {
      HubSnapshot before = started;
      if (g_dwErrorCode != msg::kMoreThanOneDevice) {
        before.found = readHub.found;
        before.location = readHub.location;
      }
      record->AddHub(before, TimeOnlySnapshot(), g_dwErrorCode);
    }
  }
  RecordOutcome written;
  if (record) written = record->Finish(g_dwErrorCode);
  if (outcome != nullptr) outcome->recordKept = record && record->active() && !written.Failed();
  return result;
}

int RunScalarCommand(const std::string& path, int32_t wpReg, int32_t ppReg, int32_t codeMode,
                     ConsoleOutcome* outcome) {
  WriteRecord record("-s", path);
  const int result = RunBound(&record, outcome, [&](CDevFlow& device) -> int {
    ScalarParams params;
    params.wpReg = static_cast<uint32_t>(wpReg);
    params.ppReg = static_cast<uint32_t>(ppReg);
    params.codeMode = static_cast<uint32_t>(codeMode);
    params.userArea = 0;
    return device.Silence_UpdateScalar(path, &params);
  });
  const RecordOutcome written = record.Finish(g_dwErrorCode);
  if (outcome != nullptr) outcome->recordKept = record.active() && !written.Failed();
  return result;
}
