#include "devices/runs/gang_update.h"

#include <algorithm>
#include <cstdlib>
#include <system_error>
#include <thread>
#include <utility>

#include "devices/flash_devices.h"
#include "devices/hub_update.h"
#include "devices/runs/hub_row.h"
#include "devices/runs/pinned_hub.h"
#include "devices/write_record.h"
#include "diag/trace_log.h"
#include "hubaccess/hub_facts.h"
#include "hubaccess/reporter.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "res/strings.h"

GangUpdate::GangUpdate(CFlashInfo_USB& device) : m_device(device) {}

GangUpdate::~GangUpdate() = default;

void GangUpdate::RequestStop() {
  m_stop.store(true);
}

std::vector<GangHub> GangUpdate::Hubs() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_hubs;
}

uint32_t GangUpdate::ResultCode() const {
  return Summary().ResultCode();
}

template <typename ChangeFn>
void GangUpdate::Change(size_t hub, ChangeFn&& change) {
  GangHub view;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    change(m_hubs[hub]);
    view = m_hubs[hub];
  }
  // Outside the lock: an observer may ask for the whole gang.
  if (m_observer != nullptr) m_observer->HubChanged(hub, view);
}

bool GangUpdate::FindHubs(uint32_t hubCount) {
  TraceScope trace("GangUpdate::FindHubs", kTraceDevice);
  std::vector<std::pair<uint32_t, uint32_t>> found;
  // A hub missed by one scan (an open or a location query that failed) is
  // looked for again, as the update one after another waits for its count.
  ScanForHubs(
      [&] {
        found = ScanHubLocations(m_device);
        return found.size() >= hubCount;
      },
      [this] { return m_device.IsStopRequested(); });
  TraceLine(trace, "%u hubs found, %u expected\n", static_cast<unsigned>(found.size()), hubCount);
  std::lock_guard<std::mutex> lock(m_lock);
  m_hubs.clear();
  if (found.size() < hubCount) return false;
  for (uint32_t n = 0; n < hubCount; ++n) {
    GangHub hub;
    hub.locationA = found[n].first;
    hub.locationB = found[n].second;
    hub.location = FormatHubLocation(hub.locationA, hub.locationB);
    m_hubs.push_back(std::move(hub));
  }
  return true;
}

int GangUpdate::Run(uint32_t hubCount) {
  TraceScope trace("GangUpdate::Run", kTraceDevice);
  m_stop.store(false);
  if (hubCount == 0) {
    PostHubStatus(m_device.reporter(), msg::kCheckInfoSucceed, kNoHubStatusValue);
    return 0;
  }
  if (!FindHubs(hubCount)) {
    // A cancelled search ends without an error of its own, as a cancelled
    // update one after another does.
    if (m_device.IsStopRequested()) return 0;
    // Nothing was written; the record still tells of the attempt.
    WriteRecord record("dialog", m_device.m_strFirmwarePath);
    m_device.ReportError(msg::kDetectDeviceFail);
    record.Finish(msg::kDetectDeviceFail);
    return 0;
  }
  std::vector<size_t> all(hubCount);
  for (size_t n = 0; n < all.size(); ++n) all[n] = n;
  return RunHubs(all);
}

int GangUpdate::RetryFailed() {
  TraceScope trace("GangUpdate::RetryFailed", kTraceDevice);
  m_stop.store(false);
  // Only hubs that are there: a place left empty keeps what it showed.
  const std::vector<size_t> again = HubsToRetry(ScanHubLocations(m_device));
  if (again.empty()) return Hubs().empty() ? 0 : Finish();
  return RunHubs(again);
}

std::vector<size_t> GangUpdate::HubsToRetry(
    const std::vector<std::pair<uint32_t, uint32_t>>& present) const {
  std::vector<size_t> again;
  std::lock_guard<std::mutex> lock(m_lock);
  for (size_t n = 0; n < m_hubs.size(); ++n) {
    const GangHub& hub = m_hubs[n];
    // A place whose passed board was taken out is retried too: whoever is
    // there now is a new board.
    if (hub.state == GangHubState::kPass) continue;
    const auto place = std::make_pair(hub.locationA, hub.locationB);
    if (std::find(present.begin(), present.end(), place) != present.end()) again.push_back(n);
  }
  return again;
}

size_t GangUpdate::NotePresence() {
  TraceScope trace("GangUpdate::NotePresence", kTraceDevice);
  const std::vector<std::pair<uint32_t, uint32_t>> present = ScanHubLocations(m_device);
  std::vector<size_t> gone;
  std::vector<size_t> back;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    for (size_t n = 0; n < m_hubs.size(); ++n) {
      const GangHub& hub = m_hubs[n];
      const auto place = std::make_pair(hub.locationA, hub.locationB);
      const bool there = std::find(present.begin(), present.end(), place) != present.end();
      if (hub.state != GangHubState::kRemoved && !there) gone.push_back(n);
      if (hub.state == GangHubState::kRemoved && there) back.push_back(n);
    }
  }
  for (size_t hub : back) {
    // A board in the place again waits for Update, which updates it; it is
    // no longer shown taken out.
    Change(hub, [](GangHub& view) { view.state = GangHubState::kWaiting; });
  }
  for (size_t hub : gone) {
    TraceLine(trace, "the board at %s was taken out\n", Hubs()[hub].location.c_str());
    Change(hub, [](GangHub& view) {
      // Whoever comes next at this place is another board: nothing of this
      // one's is shown for it.
      view.state = GangHubState::kRemoved;
      view.progress = 0;
      view.serial.clear();
      view.firmwareBefore.clear();
      view.firmwareAfter.clear();
    });
  }
  return HubsToRetry(present).size();
}

int GangUpdate::RunHubs(const std::vector<size_t>& which) {
  for (size_t hub : which) {
    Change(hub, ResetHubRow);
  }
  // One record for the run: each hub adds its line as it ends, and all lines
  // go out with one append.
  WriteRecord record("dialog", m_device.m_strFirmwarePath);
  std::mutex recordLock;
  m_recordLines = 0;
  // What every hub is checked against, read once for all of them.
  m_file = m_device.GetImageFacts();
  std::vector<std::thread> threads;
  threads.reserve(which.size());
  for (size_t hub : which) {
    try {
      threads.emplace_back(
          [this, hub, &record, &recordLock] { UpdateHub(hub, record, recordLock); });
    } catch (const std::system_error&) {
      // No thread to be had: this hub fails, the others run.
      Change(hub, [](GangHub& view) {
        view.state = GangHubState::kFailed;
        view.errorCode = msg::kMallocDataFail;
        view.errorText = LoadStringTextOneLine(msg::kMallocDataFail);
      });
    }
  }
  for (std::thread& thread : threads) thread.join();
  if (m_recordLines > 0) record.Finish(ResultCode());
  return Finish();
}

int GangUpdate::Finish() {
  const RunSummary summary = Summary();
  if (m_observer != nullptr) m_observer->RunEnded(summary);
  const uint32_t code = summary.ResultCode();
  if (code != 0) {
    // Once, now that every hub has ended: the process-wide result code and
    // the dialog learn the first failure in location order.
    m_device.ReportError(code);
    return 0;
  }
  uint16_t lastVersion = 0;
  size_t count = 0;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    count = m_hubs.size();
    const std::string& firmware = m_hubs.back().firmwareAfter.empty() ? m_hubs.back().firmwareBefore
                                                                      : m_hubs.back().firmwareAfter;
    lastVersion = static_cast<uint16_t>(std::strtoul(firmware.c_str(), nullptr, 16));
  }
  m_device.reporter().SetResultCode(0);
  PostHubStatus(m_device.reporter(), msg::kCheckInfoSucceed,
                HubStatusValue(static_cast<uint32_t>(count), lastVersion));
  return 1;
}

void GangUpdate::UpdateHub(size_t hub, WriteRecord& record, std::mutex& recordLock) {
  HubRowReporter reporter(
      [this, hub](const std::function<void(GangHub&)>& change) { Change(hub, change); },
      [this] { return m_stop.load(); });
  TraceScope trace("GangUpdate::UpdateHub", kTraceDevice);
  const GangHub start = Hubs()[hub];
  TraceLine(trace, "Hub %u at %s\n", static_cast<unsigned>(hub + 1), start.location.c_str());

  // A device object of its own: hub handle, work buffers, progress.
  PinnedHub device(m_device, start.locationA, start.locationB, reporter);

  const UnitUpdate unit =
      device.UpdateUnit(m_file, static_cast<uint32_t>(hub + 1), [&](const HubSnapshot& seen) {
        Change(hub, [&](GangHub& view) {
          view.serial = seen.serial;
          view.firmwareBefore = seen.firmware;
        });
      });
  if (record.active()) {
    std::lock_guard<std::mutex> lock(recordLock);
    unit.AddLineTo(record, start.location);
    if (unit.recorded || unit.result.end == HubUpdateEnd::kAlreadyCurrent) ++m_recordLines;
  }
  Change(hub, [&](GangHub& view) {
    EndHubRow(view, unit.result, unit.found.firmware, unit.stopped, unit.removed);
  });
}
