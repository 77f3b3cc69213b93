/*
 * Takes one hub that the caller has already opened from its first check to its end result, and
 * holds the scan and notice helpers that callers use around it. The run goes through check, ROM
 * code, flash write and re-check in that order, and each step depends on the hub state the one
 * before left behind. One result object is filled along the way and returned at whichever step
 * ends the run. Errors travel through the device's reporter, so the run learns what a device call
 * reported by comparing result codes.
 */
#include "devices/hub_update.h"

#include <algorithm>
#include <cctype>
#include <string>

#include "devices/flash_devices.h"
#include "hubaccess/hub_facts.h"
#include "hubaccess/reporter.h"
#include "platform/clock.h"
#include "res/strings.h"

namespace {

bool SameIgnoringCase(const std::string& a, const std::string& b) {
  // The size test must come first, because this form of std::equal takes no end for b and would
  // read past a shorter one. The casts matter too: tolower is undefined for a negative char.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// One run of the sequence on one open hub.
class HubUpdateRun {
 public:
  // Reads the reporter's code before any step runs, so that one already standing there is not
  // taken for this hub's error. File and options are held by reference and must outlive the run.
  HubUpdateRun(CFlashInfo_USB& device, const ImageFacts& file, const HubUpdateOptions& options)
      : m_device(device),
        m_file(file),
        m_options(options),
        m_codeBefore(device.reporter().ResultCode()) {}

  HubUpdateResult Run() {
    m_device.ReportStep(kStepCheck);
    if (m_options.onFound) m_options.onFound(SnapshotOpenHub(m_device));
    if (RunsTheFile()) {
      m_device.CloseHub();
      m_result.end = HubUpdateEnd::kAlreadyCurrent;
      return m_result;
    }
    Notice(msg::kInitial, 0);
    m_device.BeginProgressRun();
    // Taken before the ROM code step, so the record's first half shows the hub as it was before
    // the update touched it.
    if (KeepsWhatTheHubSaid()) m_before = SnapshotOpenHub(m_device);
    m_device.ReportStep(kStepRomCode);
    if (!m_device.EnterRomCodeMode()) {
      // A stop request ends the update without an error of its own.
      if (!m_device.IsStopRequested()) m_device.ReportError(msg::kResetDeviceFail);
      // After a stop nothing was reported, so the result still carries kResetDeviceFail, the error
      // of the step it ended in.
      return Fail(ReportedError(msg::kResetDeviceFail));
    }
    const std::vector<uint8_t>& image = m_device.m_firmwareImage;
    if (m_device.UpdateFlashCode(image.data(), static_cast<uint32_t>(image.size())) == 0) {
      // Without an error of its own the flow was stopped while the hub
      // restarted into the written, verified and tagged firmware.
      m_result.stoppedWhileRestarting = m_device.IsStopRequested() && ReportedError(0) == 0;
      return Fail(ReportedError(msg::kUpdateFlashDataFail));
    }
    return Recheck();
  }

 private:
  void Notice(uint32_t id, uint32_t value) { PostHubStatus(m_device.reporter(), id, value); }

  bool KeepsWhatTheHubSaid() const {
    return static_cast<bool>(m_options.onFound) || static_cast<bool>(m_options.record);
  }

  // The error reported since this hub's update began; `otherwise` when none.
  uint32_t ReportedError(uint32_t otherwise) const {
    // With 0 at the start and 41706 now, this gives 41706; with 0 still standing, it gives the
    // caller's fallback.
    const uint32_t code = m_device.reporter().ResultCode();
    return code != m_codeBefore ? code : otherwise;
  }

  HubStatus ReadStatus() {
    // A status block that cannot be read matches no file: the hub is updated,
    // and its re-check fails.
    HubStatus status;
    m_device.ReadHubStatus(&status);
    // Overwritten by each read, so after the re-check the result holds the new version rather than
    // the old one.
    m_result.version = status.firmwareVersion;
    return status;
  }

  // The check before: true when the hub runs the file already. Otherwise the
  // notice names the first fact that differs.
  bool RunsTheFile() {
    const HubStatus hub = ReadStatus();
    if (hub.firmwareVersion != m_file.version) {
      Notice(msg::kCheckFwInfoFail, hub.firmwareVersion);
    } else if (!SameIgnoringCase(hub.serial, m_file.serial)) {
      // The vendor setting is queried only once version and serial both match.
      Notice(msg::kCheckSnFail, hub.firmwareVersion);
    } else if (m_device.VendorSettingMatches()) {
      return true;
    } else {
      Notice(msg::kCheckVendorSettingFail, hub.firmwareVersion);
    }
    return false;
  }

  HubUpdateResult Recheck() {
    m_device.ReportStep(kStepRecheck);
    const HubStatus hub = ReadStatus();
    const bool versionMatches = hub.firmwareVersion == m_file.version;
    const bool serialMatches = SameIgnoringCase(hub.serial, m_file.serial);
    // The window shows what the hub runs now, not what it ran before.
    if (!versionMatches || !serialMatches) Notice(msg::kShowFwVer, hub.firmwareVersion);
    // Version is judged before serial, so a hub that differs in both ends with the version error.
    if (!versionMatches) {
      m_device.NotifyAll(WM_HUB_ERROR, msg::kRecheckFwInfoFail, hub.firmwareVersion);
      return Fail(msg::kRecheckFwInfoFail);
    }
    if (!serialMatches) {
      // The inner parentheses are needed, as + binds tighter than the conditional operator.
      m_result.detail = "The hub reports serial " + (hub.serial.empty() ? "(none)" : hub.serial) +
                        "; the file holds " + (m_file.serial.empty() ? "(none)" : m_file.serial) +
                        ".";
      m_device.NotifyAll(WM_HUB_ERROR, msg::kRecheckSnFail, hub.firmwareVersion);
      return Fail(msg::kRecheckSnFail);
    }
    return Pass();
  }

  // Only records and returns the code; reporting it is left to the steps before. The snapshot has
  // to come before CloseHub, since it reads the open hub.
  HubUpdateResult Fail(uint32_t code) {
    if (KeepsWhatTheHubSaid()) m_result.after = SnapshotOpenHub(m_device);
    m_device.CloseHub();
    if (m_options.record) m_options.record(m_before, m_result.after, code);
    m_result.end = HubUpdateEnd::kFailed;
    m_result.code = code;
    return m_result;
  }

  HubUpdateResult Pass() {
    if (KeepsWhatTheHubSaid()) m_result.after = SnapshotOpenHub(m_device);
    if (m_options.record) m_options.record(m_before, m_result.after, 0);
    m_device.ReportProgress(100);
    Notice(msg::kFirmwareUpdateSucceed, HubStatusValue(m_options.hubNumber, m_result.version));
    m_device.CloseHub();
    m_result.end = HubUpdateEnd::kUpdated;
    return m_result;
  }

  CFlashInfo_USB& m_device;
  const ImageFacts& m_file;
  const HubUpdateOptions& m_options;
  const uint32_t m_codeBefore;
  HubSnapshot m_before;
  HubUpdateResult m_result;
};

}  // namespace

bool ScanForHubs(const std::function<bool()>& found, const std::function<bool()>& stop) {
  // The stop is asked before each scan, so a stop already pending means found is never called. 21
  // scans have 20 pauses between them: 20 x 200 ms = 4 s, plus the time of the scans themselves.
  for (int scan = 0; scan < kHubScans; ++scan) {
    if (scan > 0) platform::SleepMs(kHubScanPollMs);
    if (stop && stop()) return false;
    if (found()) return true;
  }
  return false;
}

std::vector<std::pair<uint32_t, uint32_t>> ScanHubLocations(CFlashInfo_USB& device) {
  std::vector<std::pair<uint32_t, uint32_t>> found;
  uint32_t index = 0;
  while (device.FindNextHub(index)) {
    uint32_t a = 0, b = 0;
    // A hub whose location query fails is left out of this scan, and a pair already in the list is
    // not added twice.
    if (device.QsHub_GetLocation(device.m_hHub, &a, &b) == 0 &&
        std::find(found.begin(), found.end(), std::make_pair(a, b)) == found.end()) {
      found.emplace_back(a, b);
    }
    device.CloseHub();
    ++index;
  }
  device.CloseHub();
  std::sort(found.begin(), found.end(), [](const auto& x, const auto& y) {
    return DecodeHubLocation(x.first, x.second) < DecodeHubLocation(y.first, y.second);
  });
  return found;
}

// Looks at version and serial only. The check before an update also compares the vendor setting,
// so a hub can pass here and still be updated.
bool HubRunsFile(const HubStatus& status, const ImageFacts& file) {
  return status.firmwareVersion == file.version && SameIgnoringCase(status.serial, file.serial);
}

void PostHubStatus(Reporter& reporter, uint32_t id, uint32_t value) {
  reporter.Notify(WM_HUB_STATUS, id, static_cast<intptr_t>(value));
}

uint32_t HubStatusValue(uint32_t hubNumber, uint16_t version) {
  // Hub 2 with version 0x1234 gives 0x02001234. Only the low 8 bits of the hub number survive the
  // shift, so numbers above 255 wrap.
  return (hubNumber << 24) + version;
}

HubUpdateResult UpdateOpenHub(CFlashInfo_USB& device, const ImageFacts& file,
                              const HubUpdateOptions& options) {
  return HubUpdateRun(device, file, options).Run();
}
