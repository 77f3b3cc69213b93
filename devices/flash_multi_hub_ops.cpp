// The dialog's updates of several hubs: one after another with the firmware
// image, each hub checked against the file before and after, or level by
// level through the hub library's own update by ids.
#include <algorithm>
#include <string>
#include <vector>

#include "config/profile_accessors.h"
#include "devices/flash_devices.h"
#include "devices/hub_update.h"
#include "devices/write_record.h"
#include "diag/trace_log.h"
#include "files/file_helpers.h"
#include "hubaccess/hub_facts.h"
#include "res/strings.h"

namespace {

// Hub memory byte that tells hubs apart while they are updated in a row.
constexpr uint16_t kHubIdByteAddr = 0xE052;

// The ids the hub library's level updates look for.
constexpr uint16_t kLevelVid = 0x2C7E;
constexpr uint16_t kEfuseLevelPid = 0x0632;
constexpr uint16_t kFirmwareLevelPid = 0x0630;

// Result of UpdateHubs when the last hub already matched the file.
constexpr int kLastHubMatched = 2;

// How the window names the hub a run works on: its place in the run when
// there are several, and where it sits once it is open.
std::string HubName(uint32_t number, uint32_t count, const std::string& location) {
  // "Hub" alone tells nothing the failure does not.
  if (count <= 1 && location.empty()) return std::string();
  std::string name = "Hub";
  if (count > 1) name += " " + std::to_string(number) + " of " + std::to_string(count);
  if (!location.empty()) name += " at " + location;
  return name;
}

// The update of `hubCount` hubs one after another, each found by the search
// after the one before it and told apart from those by its identification
// byte, each through the one-hub sequence (hub_update.h). The run ends at the
// first hub that fails and at a stop request.
class UpdateInRow {
 public:
  UpdateInRow(CFlashInfo_USB& device, uint32_t hubCount, const TraceScope& trace)
      : m_device(device),
        m_trace(trace),
        m_hubCount(hubCount),
        m_file(device.GetImageFacts()),
        m_record("dialog", device.m_strFirmwarePath),
        m_codeBeforeRun(device.reporter().ResultCode()) {}

  int Run() {
    while (m_done < m_hubCount) {
      // A cancelled run starts no further hub.
      if (m_device.IsStopRequested()) break;
      m_device.ReportText(HubName(m_done + 1, m_hubCount, ""), kTextCurrentHub);
      if (m_done > 0 && !WaitForHubCount()) {
        m_device.ReportError(msg::kDetectDeviceFail);
        break;
      }
      const NextHub next = OpenNextHub();
      if (next == NextHub::kMissing) break;
      if (next == NextHub::kHandledBefore) continue;
      if (!UpdateHub()) break;
    }
    m_device.CloseHub();
    return Finish();
  }

 private:
  enum class NextHub { kOpened, kHandledBefore, kMissing };

  // The error this run reported, told apart from one an earlier run of the
  // dialog left in the result code; `otherwise` when it reported none.
  uint32_t ReportedError(uint32_t otherwise) const {
    const uint32_t code = m_device.reporter().ResultCode();
    return code != m_codeBeforeRun ? code : otherwise;
  }

  bool WaitForHubCount() {
    // Counted under the profile's hub ids: the one-hub count would be 1 with any of them set.
    return ScanForHubs([this] { return m_device.CountMatchingHubs() == m_hubCount; });
  }

  // Reads the identification byte twice; false when a read fails or the two
  // differ, for then the hub cannot be told from one handled before.
  bool ReadHubIdByte(uint8_t* id) {
    uint8_t first = 0xFF;
    uint8_t second = 0xFF;
    const QsHubHandle hub = m_device.m_hHub;
    if (m_device.QsHub_ReadMem(hub, kHubIdByteAddr, &first, 1) != 0 ||
        m_device.QsHub_ReadMem(hub, kHubIdByteAddr, &second, 1) != 0 || first != second) {
      return false;
    }
    *id = first;
    return true;
  }

  NextHub OpenNextHub() {
    uint32_t index = m_searchIndex;
    if (!m_device.FindNextHub(index)) {
      m_device.ReportError(msg::kDetectDeviceFail);
      return NextHub::kMissing;
    }
    m_searchIndex = index + 1;
    uint8_t id = 0;
    if (!ReadHubIdByte(&id)) {
      // A hub found again after it came back at a later place would pass for
      // a further hub, and the run would end with success before reaching
      // the last one.
      TraceLine(m_trace, "The identification byte cannot be read\n");
      m_device.ReportError(msg::kDetectDeviceFail);
      return NextHub::kMissing;
    }
    if (id != 0 && std::find(m_handledIds.begin(), m_handledIds.end(), id) != m_handledIds.end()) {
      TraceLine(m_trace, "Hub %02X was handled before\n", id);
      m_device.CloseHub();
      return NextHub::kHandledBefore;
    }
    m_handledIds.push_back(id);
    uint32_t a = 0, b = 0;
    if (m_device.QsHub_GetLocation(m_device.m_hHub, &a, &b) == 0) {
      m_device.ReportText(HubName(m_done + 1, m_hubCount, FormatHubLocation(a, b)),
                          kTextCurrentHub);
    }
    return NextHub::kOpened;
  }

  // False when the hub failed, which ends the run.
  bool UpdateHub() {
    HubUpdateOptions options;
    options.hubNumber = m_done + 1;
    if (m_record.active()) {
      options.record = [this](const HubSnapshot& before, const HubSnapshot& after, uint32_t code) {
        m_record.AddHub(before, after, code, code != 0 && m_device.IsStopRequested());
        m_recorded = true;
      };
    }
    const HubUpdateResult hub = UpdateOpenHub(m_device, m_file, options);
    m_lastVersion = hub.version;
    if (hub.end == HubUpdateEnd::kFailed) {
      m_stoppedWhileRestarting = hub.stoppedWhileRestarting;
      return false;
    }
    ++m_done;
    m_result = hub.end == HubUpdateEnd::kAlreadyCurrent ? kLastHubMatched : 1;
    return true;
  }

  int Finish() {
    // A stop leaves no error of its own before a further hub, while a hub
    // enters ROM code or while the last hub restarts. Only the last is a run
    // that did its work; every other stop leaves hubs without the new
    // firmware, which an unattended run must not report as success.
    const bool lastHubRestarting = m_stoppedWhileRestarting && m_done + 1 == m_hubCount;
    if (m_done < m_hubCount && m_device.IsStopRequested() && ReportedError(0) == 0 &&
        !lastHubRestarting) {
      m_device.ReportError(msg::kUpdateFlashDataFail);
    }
    // A run that wrote nothing but failed with an error (no hub found, say)
    // still leaves its line; a cancelled one that wrote nothing leaves none.
    const uint32_t runError = m_done < m_hubCount ? ReportedError(0) : 0;
    if (m_recorded || runError != 0) m_record.Finish(runError);
    // Every way out of the loop before the last hub is a failure.
    if (m_done < m_hubCount) return 0;
    PostHubStatus(m_device.reporter(), msg::kCheckInfoSucceed,
                  HubStatusValue(m_hubCount, m_lastVersion));
    return m_result;
  }

  CFlashInfo_USB& m_device;
  const TraceScope& m_trace;
  const uint32_t m_hubCount;
  const ImageFacts m_file;
  // The production record: one line for every hub this run writes into.
  WriteRecord m_record;
  bool m_recorded = false;
  const uint32_t m_codeBeforeRun;
  std::vector<uint8_t> m_handledIds;
  uint32_t m_searchIndex = 0;
  uint32_t m_done = 0;
  uint16_t m_lastVersion = 0;
  int m_result = 0;
  bool m_stoppedWhileRestarting = false;
};

}  // namespace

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
    PostHubStatus(reporter(), msg::kCheckInfoSucceed, kNoHubStatusValue);
    return 0;
  }
  return UpdateInRow(*this, hubCount, trace).Run();
}

int CFlashInfo_USB::UpdateLevelHubs(uint32_t levelCount) {
  TraceScope trace("CFlashInfo_USB::UpdateLevelHubs", kTraceDevice);
  if (levelCount == 0) {
    // Nothing updated is no success to announce.
    PostHubStatus(reporter(), msg::kCheckInfoSucceed, kNoHubStatusValue);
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
    // The level files are the profile's, which the pin of Download File does
    // not name.
    if (!LoadFirmwareFile(false)) {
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
      PostHubStatus(reporter(), msg::kInitial, 0);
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
