#include "devices/runs/line_station.h"

#include <algorithm>
#include <system_error>
#include <utility>

#include "devices/flash_devices.h"
#include "devices/hub_update.h"
#include "devices/runs/hub_row.h"
#include "devices/runs/pinned_hub.h"
#include "devices/write_record.h"
#include "diag/trace_log.h"
#include "hubaccess/hub_facts.h"
#include "hubaccess/reporter.h"
#include "record/record_store.h"
#include "res/strings.h"

struct LineStation::SlotWork {
  UnitLife life;
  platform::WakeSignal wake;
};

namespace {

// The slot at another place: nothing it showed of a board elsewhere stays, its
// units and counts do.
void PlaceSlot(StationSlot& slot, std::string location) {
  StationSlot placed;
  placed.units = slot.units;
  placed.slotCounts = slot.slotCounts;
  slot = std::move(placed);
  slot.location = std::move(location);
  slot.hub.location = slot.location;
  HubLocation place;
  if (ParseHubLocation(slot.location, &place)) {
    EncodeHubLocation(place, &slot.hub.locationA, &slot.hub.locationB);
  }
}

}  // namespace

LineStation::LineStation(CFlashInfo_USB& device, std::vector<std::string> slotLocations)
    : m_device(device) {
  m_slots.resize(slotLocations.size());
  for (size_t n = 0; n < slotLocations.size(); ++n) {
    PlaceSlot(m_slots[n], std::move(slotLocations[n]));
    m_work.push_back(std::make_unique<SlotWork>());
  }
}

LineStation::~LineStation() = default;

void LineStation::SetSlotPlaces(const std::vector<std::string>& slotLocations) {
  std::lock_guard<std::mutex> lock(m_lock);
  if (m_slots.size() < slotLocations.size()) m_slots.resize(slotLocations.size());
  while (m_work.size() < m_slots.size()) m_work.push_back(std::make_unique<SlotWork>());
  for (size_t n = 0; n < slotLocations.size(); ++n) {
    if (m_slots[n].location == slotLocations[n]) continue;
    PlaceSlot(m_slots[n], slotLocations[n]);
    m_work[n]->life = UnitLife();
  }
}

void LineStation::WakeAll() {
  m_runWake.Give();
  for (const auto& work : m_work) work->wake.Give();
}

void LineStation::OnBusChange(void* context) {
  static_cast<LineStation*>(context)->WakeAll();
}

void LineStation::RequestStop() {
  m_stop.store(true);
  WakeAll();
}

StationSlot LineStation::ViewLocked(size_t slot) const {
  StationSlot view = m_slots[slot];
  view.totalCounts = m_totals;
  view.recordProblem = m_recordProblem;
  return view;
}

std::vector<StationSlot> LineStation::Slots() const {
  std::lock_guard<std::mutex> lock(m_lock);
  std::vector<StationSlot> slots;
  slots.reserve(m_slots.size());
  for (size_t n = 0; n < m_slots.size(); ++n) slots.push_back(ViewLocked(n));
  return slots;
}

RunSummary LineStation::Summary() const {
  std::lock_guard<std::mutex> lock(m_lock);
  RunSummary summary;
  summary.station = true;
  summary.counts = m_totals;
  summary.failures = m_failures;
  return summary;
}

template <typename ChangeFn>
void LineStation::Change(size_t slot, ChangeFn&& change) {
  StationSlot view;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    change(m_slots[slot]);
    view = ViewLocked(slot);
  }
  // Outside the lock: an observer may ask for the whole station.
  if (m_observer != nullptr) m_observer->SlotChanged(slot, view);
}

uint32_t LineStation::CheckSlots() const {
  std::lock_guard<std::mutex> lock(m_lock);
  std::vector<HubLocation> seen;
  bool free = false;
  for (const StationSlot& slot : m_slots) {
    if (slot.location.empty()) {
      free = true;
      continue;
    }
    HubLocation location;
    if (!ParseHubLocation(slot.location, &location) ||
        std::find(seen.begin(), seen.end(), location) != seen.end()) {
      return msg::kCheckHubCountFail;
    }
    seen.push_back(location);
  }
  return seen.empty() && !free ? static_cast<uint32_t>(msg::kDetectDeviceFail) : 0;
}

uint32_t LineStation::Run(uint64_t unitLimit) {
  TraceScope trace("LineStation::Run", kTraceDevice);
  m_stop.store(false);
  m_unitLimit = unitLimit;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    m_unitsBegun = 0;
  }
  if (const uint32_t code = CheckSlots()) {
    for (const StationSlot& slot : Slots()) {
      TraceLine(trace, "slot at \"%s\"\n", slot.location.c_str());
    }
    m_device.ReportError(code);
    return code;
  }
  TraceLine(trace, "%u slots, unit limit %llu\n", static_cast<unsigned>(m_slots.size()),
            static_cast<unsigned long long>(unitLimit));
  // What every unit is checked against, read once for all of them.
  m_file = m_device.GetImageFacts();
  const std::vector<StationSlot> atStart = Slots();
  // A stopped unit's board is taken up again; a held verdict stays.
  for (size_t slot = 0; slot < atStart.size(); ++slot) {
    if (atStart[slot].phase == SlotPhase::kStopped) m_work[slot]->life.Forget();
  }
  // Without the library's change callback the slots look every
  // kSlotWatchPollMs all the same.
  const bool told = m_device.AddChangeListener(&LineStation::OnBusChange, this);
  TraceLine(trace, "bus changes %s\n", told ? "told by the library" : "not told: looking only");
  m_threads.clear();
  m_working.store(0);
  for (size_t slot = 0; slot < atStart.size(); ++slot) {
    if (!atStart[slot].location.empty()) StartSlot(slot);
  }
  // The run's own watch: new sockets, and the end of the run.
  for (;;) {
    const bool ending = m_stop.load() || RunOver();
    if (ending && m_working.load() == 0) break;
    if (!ending) PlaceNewSockets();
    platform::WaitForSignal(m_runWake, kSlotWatchPollMs);
  }
  for (std::thread& thread : m_threads) thread.join();
  m_threads.clear();
  if (told) m_device.RemoveChangeListener(&LineStation::OnBusChange, this);
  const RunSummary summary = Summary();
  if (m_observer != nullptr) m_observer->RunEnded(summary);
  const uint32_t code = summary.ResultCode();
  // Once, now that every slot has ended: the process-wide result code and the
  // dialog learn the first failure.
  if (code != 0) m_device.ReportError(code);
  return code;
}

void LineStation::StartSlot(size_t slot) {
  m_working.fetch_add(1);
  try {
    m_threads.emplace_back([this, slot] {
      WorkSlot(slot);
      m_working.fetch_sub(1);
      m_runWake.Give();
    });
  } catch (const std::system_error&) {
    m_working.fetch_sub(1);
    // No thread to be had: this slot cannot work, the others run.
    FailSlot(slot, msg::kMallocDataFail);
  }
}

void LineStation::PlaceNewSockets() {
  std::vector<std::pair<uint32_t, uint32_t>> present;
  if (!m_device.ListHubLocations(&present)) return;
  std::vector<HubLocation> held;
  size_t freeSlots = 0;
  for (const StationSlot& slot : Slots()) {
    HubLocation location;
    if (slot.location.empty()) {
      ++freeSlots;
    } else if (ParseHubLocation(slot.location, &location)) {
      held.push_back(location);
    }
  }
  if (freeSlots == 0) return;
  std::vector<HubLocation> newcomers;
  for (const auto& [a, b] : present) {
    const HubLocation location = DecodeHubLocation(a, b);
    if (std::find(held.begin(), held.end(), location) == held.end()) newcomers.push_back(location);
  }
  // The lowest location takes the lowest free slot, as at the start.
  std::sort(newcomers.begin(), newcomers.end());
  for (const HubLocation& location : newcomers) {
    size_t slot = 0;
    {
      std::lock_guard<std::mutex> lock(m_lock);
      while (slot < m_slots.size() && !m_slots[slot].location.empty()) ++slot;
      if (slot == m_slots.size()) return;
    }
    TraceScope trace("LineStation::PlaceNewSockets", kTraceDevice);
    TraceLine(trace, "the socket at %s takes slot %u\n", HubLocationText(location).c_str(),
              static_cast<unsigned>(slot + 1));
    Change(slot, [&](StationSlot& view) { PlaceSlot(view, HubLocationText(location)); });
    m_work[slot]->life = UnitLife();
    StartSlot(slot);
  }
}

bool LineStation::LimitMetLocked() const {
  return m_unitLimit != 0 && m_unitsBegun >= m_unitLimit;
}

bool LineStation::RunOver() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return LimitMetLocked();
}

bool LineStation::BeginUnit(size_t slot) {
  {
    std::lock_guard<std::mutex> lock(m_lock);
    if (LimitMetLocked()) return false;
    ++m_unitsBegun;
  }
  Change(slot, [](StationSlot& view) {
    ++view.units;
    view.phase = SlotPhase::kUpdating;
    const GangHub fresh;
    view.hub.serial = fresh.serial;
    view.hub.firmwareBefore = fresh.firmwareBefore;
    ResetHubRow(view.hub);
  });
  return true;
}

bool LineStation::RecordReady(size_t slot) {
  bool stood = false;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    stood = !m_recordProblem.empty();
  }
  if (!stood && !ProductionRecordState().Failed()) return true;
  const RecordOutcome now = FlushProductionRecord();
  ShowRecordProblem(slot, now.Failed() ? now.reason : std::string());
  return !now.Failed();
}

void LineStation::ShowRecordProblem(size_t slot, const std::string& problem) {
  {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_recordProblem == problem) return;
    m_recordProblem = problem;
  }
  // Every slot shows the station's record.
  const std::vector<StationSlot> slots = Slots();
  for (size_t n = 0; n < slots.size(); ++n) {
    if (n == slot || !slots[n].location.empty()) Change(n, [](StationSlot&) {});
  }
}

void LineStation::EndUnit(size_t slot, const HubUpdateResult& result, bool stopped, bool removed,
                          const std::string& firmwareFound) {
  Change(slot, [&](StationSlot& view) {
    // Under the station's lock: the counters and failures change with the
    // view.
    EndHubRow(view.hub, result, firmwareFound, stopped, removed);
    switch (result.end) {
      case HubUpdateEnd::kAlreadyCurrent:
        view.phase = SlotPhase::kAlreadyCurrent;
        break;
      case HubUpdateEnd::kUpdated:
        view.phase = SlotPhase::kPassed;
        break;
      case HubUpdateEnd::kFailed:
        view.phase = stopped ? SlotPhase::kStopped : SlotPhase::kFailed;
        break;
    }
    if (view.phase == SlotPhase::kFailed || view.phase == SlotPhase::kStopped) {
      UnitCounts& mine = view.slotCounts;
      ++(stopped ? mine.stopped : mine.failed);
      ++(stopped ? m_totals.stopped : m_totals.failed);
      UnitFailure failure;
      failure.slot = slot;
      failure.location = view.location;
      failure.serial = view.hub.serial;
      failure.code = result.code;
      failure.stopped = stopped;
      failure.removed = removed;
      m_failures.push_back(failure);
    } else {
      ++view.slotCounts.passed;
      ++m_totals.passed;
    }
  });
}

void LineStation::FailSlot(size_t slot, uint32_t code) {
  Change(slot, [&](StationSlot& view) {
    view.phase = SlotPhase::kFailed;
    view.hub.state = GangHubState::kFailed;
    view.hub.errorCode = code;
    view.hub.errorText = LoadStringTextOneLine(code);
    UnitFailure failure;
    failure.slot = slot;
    failure.location = view.location;
    failure.code = code;
    m_failures.push_back(failure);
  });
}

void LineStation::WorkSlot(size_t slot) {
  TraceScope trace("LineStation::WorkSlot", kTraceDevice);
  GangHub place;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    place = m_slots[slot].hub;
  }
  TraceLine(trace, "Slot %u at %s\n", static_cast<unsigned>(slot + 1), place.location.c_str());
  HubRowReporter reporter(
      [this, slot](const std::function<void(GangHub&)>& change) {
        Change(slot, [&](StationSlot& view) { change(view.hub); });
      },
      [this] { return m_stop.load(); });
  PinnedHub hub(m_device, place.locationA, place.locationB, reporter);
  if (!hub.Bind()) {
    FailSlot(slot, msg::kLoadLibFail);
    return;
  }
  // The slot's record: the file is hashed once, each unit's line goes out as
  // the unit ends.
  WriteRecord record("dialog slot " + std::to_string(slot + 1), m_device.m_strFirmwarePath);
  SlotWork& work = *m_work[slot];
  for (;;) {
    if (reporter.IsStopRequested()) break;
    const LookOutcome outcome = work.life.Look(hub.Look());
    if (outcome == LookOutcome::kTakenOut || outcome == LookOutcome::kReplaced) {
      TraceLine(trace, "Slot %u: the board was %s\n", static_cast<unsigned>(slot + 1),
                outcome == LookOutcome::kTakenOut ? "taken out" : "taken out and another put in");
      Change(slot, [](StationSlot& view) { view.phase = SlotPhase::kEmpty; });
    }
    if (work.life.stage() == UnitStage::kBoardPresent) {
      // A unit whose line would have nowhere to go waits for the record.
      if (!RecordReady(slot)) {
        platform::WaitForSignal(work.wake, kSlotWatchPollMs);
        continue;
      }
      if (!BeginUnit(slot)) break;
      work.life.Begin();
      RunUnit(slot, hub, reporter, record, work.life);
      // The socket is looked at again at once: the board may be gone already.
      continue;
    }
    // Idle once the run has had its units.
    if (RunOver()) break;
    platform::WaitForSignal(work.wake, kSlotWatchPollMs);
  }
}

void LineStation::RunUnit(size_t slot, PinnedHub& hub, HubRowReporter& reporter,
                          WriteRecord& record, UnitLife& life) {
  TraceScope trace("LineStation::RunUnit", kTraceDevice);
  // Each unit's errors are its own: the sequence tells them from what the
  // reporter held before.
  reporter.SetResultCode(0);
  const UnitUpdate unit =
      hub.UpdateUnit(m_file, static_cast<uint32_t>(slot + 1), [&](const HubSnapshot& seen) {
        Change(slot, [&](StationSlot& view) {
          view.hub.serial = seen.serial;
          view.hub.firmwareBefore = seen.firmware;
        });
      });
  const HubUpdateResult& result = unit.result;
  life.End(unit.enumeration);
  unit.AddLineTo(record, hub.location());
  const RecordOutcome written = record.Finish(result.code);
  ShowRecordProblem(slot, written.Failed() ? written.reason : std::string());
  TraceLine(trace, "Slot %u unit %s: %u\n", static_cast<unsigned>(slot + 1),
            unit.stopped ? "stopped" : (unit.removed ? "removed" : "ended"), result.code);
  EndUnit(slot, result, unit.stopped, unit.removed, unit.found.firmware);
}
