#include "hubaccess/vek_fun.h"

#include <algorithm>

#include "config/ic_type_ini.h"
#include "console/console_write.h"
#include "diag/trace_log.h"
#include "hubaccess/notify.h"
#include "hubaccess/open_problem.h"
#include "hubaccess/transfer_retry.h"
#include "platform/clock.h"
#include "res/strings.h"

namespace {

constexpr uint32_t kOpenLimit = 20;
constexpr uint32_t kFindLimit = 30;
// A refused reset request is sent again after a pause; one the hub took
// goes straight on to waiting for the hub's return.
constexpr RetryPolicy kResetRetry{3, 128, RetryWait::kAfterFailure};
// With kRomResetWaitMs the passes add up to 20 x 1024 ms, about 20.5 s of waiting, plus the time
// the searches take.
constexpr int kReturnPasses = 20;
constexpr uint32_t kRomResetWaitMs = 1024;
constexpr uint32_t kOtherHubWaitMs = 50;

}  // namespace

CVekFun::HubIds CVekFun::ReadConfiguredIds() {
  HubIds ids;
  // All ids stay 0 without a configuration, which AcceptsHub takes as no restriction.
  if (g_pIcTypeIni == nullptr) return ids;
  const int section = g_pIcTypeIni->FindSection("Ambrevo Config");
  ids.vid = static_cast<uint16_t>(g_pIcTypeIni->GetInt(section, "Hub VID", 0));
  ids.ssPid = static_cast<uint16_t>(g_pIcTypeIni->GetInt(section, "Hub SSPID", 0));
  ids.hsPid = static_cast<uint16_t>(g_pIcTypeIni->GetInt(section, "HUB HSPID", 0));
  return ids;
}

// Ids restrict the search unless both the vendor id and the product id for that speed are 0. Full
// speed passes only without ids: with vid 0x1234 and hsPid 0x5678 set, a hub reporting exactly
// these is accepted at high speed and refused at full speed.
bool CVekFun::AcceptsHub(const HubIds& ids, bool superSpeed, uint32_t speed, uint16_t vid,
                         uint16_t pid) {
  if (superSpeed) {
    return speed == kSpeedSuper &&
           ((ids.vid == 0 && ids.ssPid == 0) || (ids.vid == vid && ids.ssPid == pid));
  }
  const bool anyId = ids.vid == 0 && ids.hsPid == 0;
  return (anyId && (speed == kSpeedHigh || speed == kSpeedFull)) ||
         (speed == kSpeedHigh && ids.vid == vid && ids.hsPid == pid);
}

bool CVekFun::ReadHubStatus(HubStatus* status) {
  // A block that cannot be read decodes as zeros: no firmware, version 0.
  uint8_t block[kHubStatusSize] = {};
  const bool read = QsHub_Status(m_hHub, block, kHubStatusSize) == 0;
  *status = DecodeHubStatus(block);
  return read;
}

bool CVekFun::StepOverUnopenableHub() {
  uint32_t kind = kOpenNoHub, holder = 0;
  std::string hub;
  if (!QsHub_GetOpenProblem(&kind, &hub, &holder) || kind == kOpenNoHub) return false;
  const std::string line = OpenProblemLine(kind, hub, holder);
  const std::string bare = line.substr(0, line.find_last_not_of("\r\n") + 1);
  if (std::find(m_unopenableHubs.begin(), m_unopenableHubs.end(), bare) == m_unopenableHubs.end())
    m_unopenableHubs.push_back(bare);
  if (m_reportedHubs.insert(hub).second) {
    TraceScope trace("CVekFun::StepOverUnopenableHub", kTraceDevice);
    TraceLine(trace, "%s\n", bare.c_str());
    ConsoleWrite(line, false, kConsoleRed);
    // The dialog has no console: it shows the line in its window.
    ReportText(bare);
  }
  return true;
}

// Confines the searches that go through OpenCandidate to one location. Counting opens hubs
// directly and is not confined.
void CVekFun::PinLocation(uint32_t a, uint32_t b) {
  m_bPinned = true;
  m_nPinA = a;
  m_nPinB = b;
}

QsHubHandle CVekFun::OpenCandidate(uint32_t& index) {
  if (!m_bPinned) return QsHub_Open(&index);
  if (HasOpenAt()) return QsHub_OpenAt(m_nPinA, m_nPinB, &index);
  // A library without the open by location: the hubs elsewhere are opened to
  // read their location, and closed again without a request to them.
  for (; index < kFindLimit; ++index) {
    const QsHubHandle h = QsHub_Open(&index);
    // The caller's StepOverUnopenableHub decides whether this 0 ends the search or only skips an
    // index.
    if (h == 0) return 0;
    uint32_t a = 0, b = 0;
    // A hub whose location cannot be read is treated as being elsewhere.
    if (QsHub_GetLocation(h, &a, &b) == 0 && a == m_nPinA && b == m_nPinB) return h;
    QsHub_Close(h);
  }
  return 0;
}

int CVekFun::SearchBySpeed(uint32_t& index, bool superSpeed, uint32_t limit) {
  const HubIds ids = ReadConfiguredIds();
  for (;;) {
    m_hHub = OpenCandidate(index);
    if (m_hHub == 0) {
      if (!StepOverUnopenableHub() || ++index >= limit) return 0;
      continue;
    }
    uint32_t speed = 0;
    if (QsHub_Speed(m_hHub, &speed) != 0) {
      // A hub that cannot tell its speed is closed rather than left open.
      QsHub_Close(m_hHub);
      m_hHub = 0;
      return 0;
    }
    uint16_t vid = 0, pid = 0;
    QsHub_VIDPID(m_hHub, &vid, &pid);
    if (AcceptsHub(ids, superSpeed, speed, vid, pid)) {
      m_nEnumeration = HubEnumeration(m_hHub);
      return 1;
    }
    QsHub_VdCmdEnable(m_hHub, 0);
    ++index;
    QsHub_Close(m_hHub);
    m_hHub = 0;
    if (index >= limit) return 0;
  }
}

int CVekFun::OpenSuperSpeedHub() {
  uint32_t index = 0;
  if (!SearchBySpeed(index, true, kOpenLimit)) return 0;
  QsHub_VdCmdEnable(m_hHub, 1);
  return 1;
}

int CVekFun::OpenHighSpeedHub() {
  uint32_t index = 0;
  if (!SearchBySpeed(index, false, kOpenLimit)) return 0;
  // Here a refused enable fails the open; the other open and find methods keep the hub regardless.
  if (QsHub_VdCmdEnable(m_hHub, 1) == 0) return 1;
  // The open fails; the operation frame then has no handle to close.
  CloseHub();
  return 0;
}

int CVekFun::FindSuperSpeedHub(uint32_t& index) {
  if (!SearchBySpeed(index, true, kFindLimit)) return 0;
  QsHub_VdCmdEnable(m_hHub, 1);
  return 1;
}

int CVekFun::FindHighSpeedHub(uint32_t& index) {
  if (!SearchBySpeed(index, false, kFindLimit)) return 0;
  QsHub_VdCmdEnable(m_hHub, 1);
  return 1;
}

int CVekFun::FindNextHub(uint32_t& index) {
  const uint32_t start = index;
  if (FindSuperSpeedHub(index)) return 1;
  // The failed super speed search has moved index on, so the high speed search must start again
  // from the original position. A super speed hub further along thus wins over a high speed hub
  // before it.
  index = start;
  return FindHighSpeedHub(index);
}

int CVekFun::OpenAnyHub() {
  return OpenSuperSpeedHub() || OpenHighSpeedHub();
}

int CVekFun::CloseHub() {
  QsHub_VdCmdEnable(m_hHub, 0);
  if (m_hHub != 0) QsHub_Close(m_hHub);
  m_hHub = 0;
  return 1;
}

// Works on a handle of its own and leaves m_hHub alone.
uint8_t CVekFun::CountHubsOfSpeed(bool superSpeed, const HubIds& ids) {
  uint8_t count = 0;
  for (uint32_t index = 0;; ++index) {
    QsHubHandle h = QsHub_Open(&index);
    // kFindLimit bounds the stepping over hubs that cannot be opened; otherwise a library
    // reporting a problem at each index would keep this loop running.
    if (h == 0) {
      // A hub held by another process or closed to this user is not ours to count.
      if (StepOverUnopenableHub() && index + 1 < kFindLimit) continue;
      break;
    }
    uint32_t speed = 0;
    if (QsHub_Speed(h, &speed) != 0) {
      QsHub_Close(h);
      break;
    }
    uint16_t vid = 0, pid = 0;
    // Without ids the speed alone decides; the ids are not asked for.
    if (ids.Any()) QsHub_VIDPID(h, &vid, &pid);
    if (AcceptsHub(ids, superSpeed, speed, vid, pid)) {
      if (superSpeed) {
        uint32_t value = 0;
        QsHub_GetAddrCheckSum(h, &value);
      }
      ++count;
    }
    QsHub_Close(h);
    // Counting stops at 255 so that the 8-bit count never wraps to "no hub".
    if (count == 0xFF) break;
  }
  return count;
}

uint8_t CVekFun::CountHubsOfSpeed(bool superSpeed) {
  return CountHubsOfSpeed(superSpeed, HubIds());
}

uint8_t CVekFun::CountHubs() {
  // Configured ids give 1 without opening a hub, so ViolatesOneHubRule cannot fail then.
  if (ReadConfiguredIds().Any()) return 1;
  const uint8_t superSpeed = CountHubsOfSpeed(true);
  // High speed hubs count only when there is no super speed hub: one super speed and two high
  // speed hubs give 1.
  return superSpeed != 0 ? superSpeed : CountHubsOfSpeed(false);
}

uint8_t CVekFun::CountMatchingHubs() {
  m_unopenableHubs.clear();
  const HubIds ids = ReadConfiguredIds();
  const uint8_t superSpeed = CountHubsOfSpeed(true, ids);
  return superSpeed != 0 ? superSpeed : CountHubsOfSpeed(false, ids);
}

bool CVekFun::ViolatesOneHubRule() {
  // A pinned search opens the hub at its location and no other, so the other
  // hubs on the bus cannot be mistaken for it.
  if (m_bPinned) return false;
  if (g_nBusType != BUS_USB || CountHubs() < 2) return false;
  ReportError(msg::kMoreThanOneDevice);
  return true;
}

int CVekFun::IsRomCodeMode() {
  HubStatus status;
  // A failed read must not count as ROM code, although its zeroed block decodes as no firmware
  // running.
  return ReadHubStatus(&status) && !status.runsFirmware ? 1 : 0;
}

int CVekFun::EnterRomCodeMode() {
  // Becomes 1 only if the hub was in ROM code already; after a reset it stays 0.
  m_bRomCodeReady = 0;
  HubStatus status;
  if (ReadHubStatus(&status) && !status.runsFirmware) {
    m_bRomCodeReady = 1;
    return 1;
  }
  return ResetAndReopen(kResetFirmwareToRom);
}

// Returns 1 with the hub open again in m_hHub. The status, location and wait time are read first,
// since they need the handle the reset gives up.
int CVekFun::ResetAndReopen(uint32_t kind) {
  uint8_t quickResetFlag = 0;
  if (kind == kResetFirmwareToRom) {
    HubStatus status;
    if (ReadHubStatus(&status)) quickResetFlag = status.quickResetFlag;
  }
  uint32_t locA = 0, locB = 0;
  QsHub_GetLocation(m_hHub, &locA, &locB);
  const uint32_t waitMs = static_cast<uint32_t>(GetWaitTime());

  const bool reset = RetryTransfer(reporter(), kResetRetry, [&] {
    int result = kMissingEntryResult;
    switch (kind) {
      case kResetSoftware:
        result = QsHub_SWReset(m_hHub);
        break;
      case kResetFirmwareToRom:
        result = QsHub_FWReset(m_hHub, 0);
        break;
      case kResetCodeAfterFlash:
        result = QsHub_ResetCode(m_hHub, 1, 1);
        break;
      case kResetCodeAfterEfuse:
        result = QsHub_ResetCode(m_hHub, 0, 0);
        break;
      default:
        break;
    }
    // The reset takes the hub off the bus whatever it answered.
    CloseHub();
    return result == 0;
  });
  if (!reset) return 0;

  for (int pass = 0; pass < kReturnPasses; ++pass) {
    if (IsStopRequested()) return 0;
    platform::SleepMs(kind == kResetFirmwareToRom && quickResetFlag == 1 ? kRomResetWaitMs
                                                                         : waitMs);
    // Each pass searches from the start, as the hub may return at a different index.
    uint32_t index = 0;
    for (;;) {
      if (!FindNextHub(index)) break;
      uint32_t a = 0, b = 0;
      if (QsHub_GetLocation(m_hHub, &a, &b) == 0 && a == locA && b == locB) return 1;
      // Another hub was found: it is closed and the search goes on behind it.
      CloseHub();
      platform::SleepMs(kOtherHubWaitMs);
      ++index;
    }
  }
  return 0;
}

int CVekFun::OpenHubForUpdate() {
  if (!OpenAnyHub()) {
    ReportError(msg::kDetectDeviceFail);
    return 0;
  }
  ReportProgress(10);
  // A stop request seen during the reset or the wait also ends here, reported as kResetDeviceFail.
  if (!EnterRomCodeMode()) {
    ReportError(msg::kResetDeviceFail);
    return 0;
  }
  // After a reset, success above only means that a hub is back at the location, so what it runs is
  // checked separately. If this check fails, the hub is still open in m_hHub.
  if (!IsRomCodeMode()) {
    ReportError(msg::kResetToRomCodeFail);
    return 0;
  }
  ReportProgress(20);
  return 1;
}
