#include "devices/runs/pinned_hub.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "devices/flash_devices.h"
#include "devices/write_record.h"
#include "hubaccess/hub_facts.h"
#include "hubaccess/reporter.h"
#include "platform/clock.h"
#include "platform/memory_blocks.h"
#include "res/strings.h"

PinnedHub::PinnedHub(const CFlashInfo_USB& like, uint32_t a, uint32_t b, Reporter& reporter)
    : m_like(like),
      m_device(std::make_unique<CFlashInfo_USB>()),
      m_location(FormatHubLocation(a, b)),
      m_a(a),
      m_b(b) {
  // Each pinned hub is worked on by a thread of its own.
  platform::KeepHeapFromGrowingPerThread();
  m_device->SetReporter(reporter);
  m_device->m_strFirmwarePath = like.m_strFirmwarePath;
  // Shared, not copied: a gang of many hubs holds one image.
  m_device->SetFirmwareImage(like.m_firmwareImage);
  m_device->m_nFirmwareBlock = like.m_nFirmwareBlock;
  m_device->PinLocation(a, b);
}

// Every way out of Present and OpenAndUpdate closed the hub already.
PinnedHub::~PinnedHub() = default;

bool PinnedHub::Bind() {
  if (!m_bound) m_bound = m_device->BindLike(m_like);
  return m_bound;
}

SocketLook PinnedHub::Look() {
  SocketLook look;
  if (!Bind()) return look;
  std::vector<std::pair<uint32_t, uint32_t>> places;
  const bool listed = m_device->ListHubLocations(&places);
  if (listed && std::find(places.begin(), places.end(), std::make_pair(m_a, m_b)) == places.end()) {
    return look;
  }
  uint32_t index = 0;
  if (m_device->FindNextHub(index)) {
    look.state = SocketLook::State::kPresent;
    look.enumeration = m_device->LastEnumeration();
    m_device->CloseHub();
  } else if (listed) {
    // There, but not to be had this moment: neither empty nor a new board.
    look.state = SocketLook::State::kUnknown;
  }
  return look;
}

uint32_t PinnedHub::LastEnumeration() const {
  return m_device->LastEnumeration();
}

HubUpdateResult PinnedHub::OpenAndUpdate(const ImageFacts& file, const HubUpdateOptions& options) {
  // Until the hub is read, its line tells the time and the place only.
  HubSnapshot notRead = SnapshotOpenHub(*m_device);
  notRead.location = m_location;
  auto notOpened = [&](uint32_t code) {
    HubUpdateResult failed;
    failed.code = code;
    failed.after = SnapshotOpenHub(*m_device);
    m_device->CloseHub();
    if (options.record) options.record(notRead, failed.after, code);
    return failed;
  };
  if (!Bind()) return notOpened(msg::kLoadLibFail);
  uint32_t index = 0;
  if (!m_device->FindNextHub(index)) {
    m_device->ReportError(msg::kDetectDeviceFail);
    return notOpened(msg::kDetectDeviceFail);
  }
  return UpdateOpenHub(*m_device, file, options);
}

UnitUpdate PinnedHub::UpdateUnit(const ImageFacts& file, uint32_t hubNumber,
                                 const std::function<void(const HubSnapshot& found)>& shown) {
  UnitUpdate unit;
  HubUpdateOptions options;
  options.hubNumber = hubNumber;
  options.onFound = [&](const HubSnapshot& seen) {
    unit.found = seen;
    if (shown) shown(seen);
  };
  options.record = [&](const HubSnapshot& was, const HubSnapshot& is, uint32_t code) {
    unit.before = was;
    unit.after = is;
    unit.recordedCode = code;
    unit.recorded = true;
  };
  unit.result = OpenAndUpdate(file, options);
  // A unit that ends while the operator's stop is up was stopped, whatever
  // error its flow gave on the way out.
  unit.stopped = unit.result.end == HubUpdateEnd::kFailed && m_device->IsStopRequested();
  unit.enumeration = LastEnumeration();
  unit.removed = !unit.stopped && LeftEmptyBy(unit.result);
  return unit;
}

void UnitUpdate::AddLineTo(WriteRecord& record, const std::string& place) const {
  if (result.end == HubUpdateEnd::kAlreadyCurrent) {
    HubSnapshot now = found;
    now.tickMs = platform::TickMs();
    record.AddHub(found, now, 0);
  } else if (recorded) {
    HubSnapshot last = after;
    if (last.location.empty()) last.location = place;
    record.AddHub(before, last, recordedCode, stopped, removed);
  }
}

bool PinnedHub::LeftEmptyBy(const HubUpdateResult& result) {
  if (result.end != HubUpdateEnd::kFailed || result.code == msg::kResetDeviceFail ||
      result.code == msg::kDetectDeviceFail || !m_bound) {
    return false;
  }
  // Only an empty socket says the board was pulled: a hub that enumerated
  // again may as well be this board back from a power loss.
  return Look().state == SocketLook::State::kAbsent;
}
