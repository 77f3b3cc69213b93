// The dialog's updates of several hubs: one after another with the firmware
// image, each hub checked against the file before and after, or level by
// level through the hub library's own update by ids.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

#include "config/profile_accessors.h"
#include "devices/flash_devices.h"
#include "devices/write_record.h"
#include "diag/trace_log.h"
#include "files/file_helpers.h"
#include "hubaccess/notify.h"
#include "platform/clock.h"
#include "res/strings.h"

namespace {

// Hub memory byte that tells hubs apart while they are updated in a row.
constexpr uint16_t kHubIdByteAddr = 0xE052;

constexpr uint32_t kStatusSize = 32;
constexpr uint32_t kStatusVersion = 10;
constexpr uint32_t kStatusSerial = 22;
constexpr uint32_t kSerialBytes = 6;

constexpr int kHubCountChecks = 21;
constexpr uint32_t kHubCountPollMs = 200;

// The ids the hub library's level updates look for.
constexpr uint16_t kLevelVid = 0x2C7E;
constexpr uint16_t kEfuseLevelPid = 0x0632;
constexpr uint16_t kFirmwareLevelPid = 0x0630;

// The value of the final notice when there was nothing to update.
constexpr uint32_t kNoHubValue = 0x0000FFFF;

// Result of UpdateHubs when the last hub already matched the file.
constexpr int kLastHubMatched = 2;

// Hub number in the top byte, firmware version in the low 16 bits.
uint32_t HubValue(uint32_t hubNumber, uint16_t version) {
  return (hubNumber << 24) + version;
}

void PostHubStatus(uint32_t id, uint32_t value) {
  NotifyAll(WM_HUB_STATUS, id, static_cast<intptr_t>(value));
}

// How the window names the hub a run works on: its place in the run when
// there are several, and where it sits once it is open.
std::string HubName(uint32_t number, uint32_t count, const std::string& location) {
  std::string name = "Hub";
  if (count > 1) name += " " + std::to_string(number) + " of " + std::to_string(count);
  if (!location.empty()) name += " at " + location;
  return name;
}

bool SameIgnoringCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

CFlashInfo_USB::HubFacts CFlashInfo_USB::ReadHubFacts() {
  // A status block that cannot be read matches no file, so the hub is updated
  // and its re-check after the download fails.
  uint8_t status[kStatusSize] = {};
  QsHub_Status(m_hHub, status, kStatusSize);
  HubFacts facts;
  facts.version = static_cast<uint16_t>(status[kStatusVersion] << 8 | status[kStatusVersion + 1]);
  char text[2 * kSerialBytes + 1];
  const uint8_t* s = status + kStatusSerial;
  std::snprintf(text, sizeof text, "%02x%02x%02x%02x%02x%02x", s[0], s[1], s[2], s[3], s[4], s[5]);
  facts.serial = text;
  return facts;
}

bool CFlashInfo_USB::WaitForHubCount(uint32_t hubCount) {
  for (int check = 0; check < kHubCountChecks; ++check) {
    if (check > 0) platform::SleepMs(kHubCountPollMs);
    // Counted under the profile's hub ids: the one-hub count would be 1 with any of them set.
    if (CountMatchingHubs() == hubCount) return true;
  }
  return false;
}

bool CFlashInfo_USB::OpenNextHub(uint32_t& searchIndex) {
  uint32_t index = searchIndex;
  if (!FindNextHub(index)) return false;
  searchIndex = index + 1;
  return true;
}

bool CFlashInfo_USB::ReadHubIdByte(uint8_t* id) {
  uint8_t first = 0xFF;
  uint8_t second = 0xFF;
  if (QsHub_ReadMem(m_hHub, kHubIdByteAddr, &first, 1) != 0 ||
      QsHub_ReadMem(m_hHub, kHubIdByteAddr, &second, 1) != 0 || first != second) {
    return false;
  }
  *id = first;
  return true;
}

bool CFlashInfo_USB::VendorSettingMatches() {
  int32_t count = 0;
  GetHubSetting(&count);
  if (count == 0) return true;
  // Without a vendor block in the image there is nothing to compare with.
  if (count < 0 || m_nFirmwareBlock == kNoBlock || m_nFirmwareBlock < 0) return false;
  const uint64_t block = static_cast<uint64_t>(m_nFirmwareBlock);
  if (block + static_cast<uint64_t>(count) > m_firmwareImage.size()) return false;
  std::vector<uint8_t> reported(static_cast<size_t>(count));
  if (QsHub_GetVendorSetting(m_hHub, reported.data(), static_cast<uint32_t>(count)) != 0) {
    return false;
  }
  return std::equal(reported.begin(), reported.end(), m_firmwareImage.begin() + block);
}

int CFlashInfo_USB::UpdateHubs(uint32_t hubCount) {
  TraceScope trace("CFlashInfo_USB::UpdateHubs", kTraceDevice);
  if (hubCount == 0) {
    PostHubStatus(msg::kCheckInfoSucceed, kNoHubValue);
    return 0;
  }
  // The production record: one line for every hub this run writes into.
  WriteRecord record("dialog", m_strFirmwarePath);
  HubSnapshot before;
  bool recorded = false;
  // The error this run reported, told apart from one an earlier run of the
  // dialog left in the result code; `otherwise` when it reported none.
  const uint32_t codeBeforeRun = g_dwErrorCode;
  auto reportedError = [&](uint32_t otherwise) {
    return g_dwErrorCode != codeBeforeRun ? static_cast<uint32_t>(g_dwErrorCode) : otherwise;
  };
  auto recordHub = [&](uint32_t resultCode) {
    if (!record.active()) return;
    record.AddHub(before, SnapshotOpenHub(*this), resultCode);
    recorded = true;
  };
  std::vector<uint8_t> handledIds;
  uint32_t searchIndex = 0;
  uint32_t done = 0;
  uint16_t lastVersion = 0;
  int result = 0;
  bool stoppedWhileRestarting = false;
  while (done < hubCount) {
    // A cancelled run starts no further hub.
    if (IsStopRequested()) break;
    ReportText(HubName(done + 1, hubCount, ""), kTextCurrentHub);
    if (done > 0 && !WaitForHubCount(hubCount)) {
      ReportError(msg::kDetectDeviceFail);
      break;
    }
    if (!OpenNextHub(searchIndex)) {
      ReportError(msg::kDetectDeviceFail);
      break;
    }
    uint8_t id = 0;
    if (!ReadHubIdByte(&id)) {
      // A hub found again after it came back at a later place would pass for
      // a further hub, and the run would end with success before reaching
      // the last one.
      TraceLine(trace, "The identification byte cannot be read\n");
      ReportError(msg::kDetectDeviceFail);
      break;
    }
    if (id != 0 && std::find(handledIds.begin(), handledIds.end(), id) != handledIds.end()) {
      TraceLine(trace, "Hub %02X was handled before\n", id);
      CloseHub();
      continue;
    }
    handledIds.push_back(id);
    uint32_t bus = 0, portPath = 0;
    if (QsHub_GetLocation(m_hHub, &bus, &portPath) == 0) {
      ReportText(HubName(done + 1, hubCount, FormatHubLocation(bus, portPath)), kTextCurrentHub);
    }

    ReportStep(kStepCheck);
    HubFacts hub = ReadHubFacts();
    lastVersion = hub.version;
    if (hub.version != GetFirmwareVersion()) {
      PostHubStatus(msg::kCheckFwInfoFail, hub.version);
    } else if (!SameIgnoringCase(hub.serial, GetSerialString())) {
      PostHubStatus(msg::kCheckSnFail, hub.version);
    } else if (VendorSettingMatches()) {
      CloseHub();
      ++done;
      result = kLastHubMatched;
      continue;
    } else {
      PostHubStatus(msg::kCheckVendorSettingFail, hub.version);
    }

    PostHubStatus(msg::kInitial, 0);
    BeginProgressRun();
    if (record.active()) before = SnapshotOpenHub(*this);
    ReportStep(kStepRomCode);
    if (!EnterRomCodeMode()) {
      // A stop request ends the run without an error of its own.
      if (!IsStopRequested()) ReportError(msg::kResetDeviceFail);
      recordHub(reportedError(msg::kResetDeviceFail));
      break;
    }
    const uint32_t length = static_cast<uint32_t>(m_firmwareImage.size());
    if (UpdateFlashCode(m_firmwareImage.data(), length) == 0) {
      // Without an error of its own the flow was stopped while the hub
      // restarted into the written, verified and tagged firmware.
      stoppedWhileRestarting = IsStopRequested() && reportedError(0) == 0;
      recordHub(reportedError(msg::kUpdateFlashDataFail));
      break;
    }
    ReportStep(kStepRecheck);
    hub = ReadHubFacts();
    lastVersion = hub.version;
    const bool recheckPassed =
        hub.version == GetFirmwareVersion() && SameIgnoringCase(hub.serial, GetSerialString());
    // The window shows what the hub runs now, not what it ran before.
    if (!recheckPassed) PostHubStatus(msg::kShowFwVer, hub.version);
    if (hub.version != GetFirmwareVersion()) {
      NotifyAll(WM_HUB_ERROR, msg::kRecheckFwInfoFail, hub.version);
      recordHub(msg::kRecheckFwInfoFail);
      break;
    }
    if (!SameIgnoringCase(hub.serial, GetSerialString())) {
      NotifyAll(WM_HUB_ERROR, msg::kRecheckSnFail, hub.version);
      recordHub(msg::kRecheckSnFail);
      break;
    }
    recordHub(0);
    ReportProgress(100);
    PostHubStatus(msg::kFirmwareUpdateSucceed, HubValue(done + 1, hub.version));
    CloseHub();
    ++done;
    result = 1;
  }
  CloseHub();
  // A stop leaves no error of its own before a further hub, while a hub
  // enters ROM code or while the last hub restarts. Only the last is a run
  // that did its work; every other stop leaves hubs without the new firmware,
  // which an unattended run must not report as success.
  const bool lastHubRestarting = stoppedWhileRestarting && done + 1 == hubCount;
  if (done < hubCount && IsStopRequested() && reportedError(0) == 0 && !lastHubRestarting) {
    ReportError(msg::kUpdateFlashDataFail);
  }
  // A run that wrote nothing but failed with an error (no hub found, say)
  // still leaves its line; a cancelled one that wrote nothing leaves none.
  const uint32_t runError = done < hubCount ? reportedError(0) : 0;
  if (recorded || runError != 0) record.Finish(runError);
  // Every way out of the loop before the last hub is a failure.
  if (done < hubCount) return 0;
  PostHubStatus(msg::kCheckInfoSucceed, HubValue(hubCount, lastVersion));
  return result;
}

int CFlashInfo_USB::UpdateLevelHubs(uint32_t levelCount) {
  TraceScope trace("CFlashInfo_USB::UpdateLevelHubs", kTraceDevice);
  if (levelCount == 0) {
    // Nothing updated is no success to announce.
    PostHubStatus(msg::kCheckInfoSucceed, kNoHubValue);
    return 0;
  }
  int result = 1;
  for (uint32_t k = 0; k < levelCount; ++k) {
    // The library's own level update cannot be cut short; a stop asked for
    // meanwhile ends the run before the next level.
    if (IsStopRequested()) return 0;
    std::string path = GetHubLevelName(static_cast<int32_t>(levelCount - k));
    if (!path.empty()) MakeAbsolutePath(path);
    // The dialog reads the path while this runs on the worker.
    SetFirmwarePath(path);
    if (!LoadFirmwareFile()) {
      TraceLine(trace, "No firmware file for level %u\n", levelCount - k);
      const std::string level = "Hub Level" + std::to_string(levelCount - k);
      ReportText(path.empty() ? "The profile names no file for " + level + "."
                              : "Looked for " + path + " (" + level + ").");
      ReportError(msg::kCannotFindFwFile);
      return 0;
    }
    const uint32_t length = static_cast<uint32_t>(m_firmwareImage.size());
    if (k > 1) continue;
    // The library finds and writes the level's hub itself: its line in the
    // production record names the file and the result, not the hub.
    WriteRecord record("dialog", path);
    const HubSnapshot before = SnapshotOpenHub(*this);
    int failed = 0;
    if (k == 0) {
      failed = QsHub_UpdateEfuseByVIDPID(m_firmwareImage.data(), length, kLevelVid, kEfuseLevelPid,
                                         &MultiHubProgress, nullptr);
      if (failed != 0) ReportError(msg::kUpdateEfuseDataFail);
    } else {
      result = CheckImage(m_firmwareImage.data(), length);
      NotifyAll(WM_HUB_FILE_LOADED, static_cast<uintptr_t>(result), 0);
      PostHubStatus(msg::kInitial, 0);
      failed = QsHub_UpdateFWByVIDPID(m_firmwareImage.data(), length, kLevelVid, kFirmwareLevelPid,
                                      &MultiHubProgress, nullptr);
      if (failed != 0) ReportError(msg::kUpdateFlashDataFail);
    }
    const uint32_t code =
        failed == 0 ? 0u : (k == 0 ? msg::kUpdateEfuseDataFail : msg::kUpdateFlashDataFail);
    if (record.active()) {
      record.AddHub(before, SnapshotOpenHub(*this), code);
      record.Finish(code);
    }
    if (failed != 0) return 0;
  }
  return result;
}
