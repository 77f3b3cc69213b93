#include "devices/line_station.h"

#include <algorithm>
#include <system_error>
#include <thread>
#include <utility>

#include "devices/flash_devices.h"
#include "devices/hub_update.h"
#include "devices/pinned_hub.h"
#include "devices/write_record.h"
#include "diag/trace_log.h"
#include "hubaccess/hub_facts.h"
#include "hubaccess/reporter.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "res/strings.h"

LineStation::LineStation(CFlashInfo_USB& device, std::vector<std::string> slotLocations)
    : m_device(device) {
  m_slots.resize(slotLocations.size());
  for (size_t n = 0; n < slotLocations.size(); ++n) {
    StationSlot& slot = m_slots[n];
    slot.location = std::move(slotLocations[n]);
    slot.hub.location = slot.location;
    HubLocation location;
    if (ParseHubLocation(slot.location, &location)) {
      EncodeHubLocation(location, &slot.hub.locationA, &slot.hub.locationB);
    }
  }
}

LineStation::~LineStation() = default;

void LineStation::SetListener(Listener listener) {
  m_listener = std::move(listener);
}

void LineStation::RequestStop() {
  m_stop.store(true);
}

std::vector<StationSlot> LineStation::Slots() const {
  std::lock_guard<std::mutex> lock(m_lock);
  std::vector<StationSlot> slots = m_slots;
  for (StationSlot& slot : slots) slot.totalCounts = m_totals;
  return slots;
}

UnitCounts LineStation::Totals() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_totals;
}

uint32_t LineStation::ResultCode() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_failures.empty() ? 0 : m_failures.front().code;
}

std::vector<StationFailure> LineStation::Failures() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_failures;
}

template <typename ChangeFn>
void LineStation::Change(size_t slot, ChangeFn&& change) {
  StationSlot view;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    change(m_slots[slot]);
    view = m_slots[slot];
    view.totalCounts = m_totals;
  }
  // Outside the lock: a listener may ask for the whole station.
  if (m_listener) m_listener(slot, view);
}

uint32_t LineStation::CheckSlots() const {
  std::vector<HubLocation> seen;
  for (const StationSlot& slot : m_slots) {
    if (slot.location.empty()) continue;
    HubLocation location;
    if (!ParseHubLocation(slot.location, &location) ||
        std::find(seen.begin(), seen.end(), location) != seen.end()) {
      return msg::kCheckHubCountFail;
    }
    seen.push_back(location);
  }
  return seen.empty() ? static_cast<uint32_t>(msg::kDetectDeviceFail) : 0;
}

uint32_t LineStation::Run(uint64_t unitLimit) {
  TraceScope trace("LineStation::Run", kTraceDevice);
  m_stop.store(false);
  m_unitLimit = unitLimit;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    m_totals = UnitCounts();
    m_unitsBegun = 0;
    m_failures.clear();
    for (StationSlot& slot : m_slots) {
      slot.phase = SlotPhase::kEmpty;
      slot.units = 0;
      slot.slotCounts = UnitCounts();
      const GangHub fresh;
      slot.hub.serial = fresh.serial;
      slot.hub.firmwareBefore = fresh.firmwareBefore;
      ResetHubRow(slot.hub);
    }
  }
  if (const uint32_t code = CheckSlots()) {
    for (const StationSlot& slot : m_slots) {
      TraceLine(trace, "slot at \"%s\"\n", slot.location.c_str());
    }
    m_device.ReportError(code);
    return code;
  }
  TraceLine(trace, "%u slots, unit limit %llu\n", static_cast<unsigned>(m_slots.size()),
            static_cast<unsigned long long>(unitLimit));
  // What every unit is checked against, read once for all of them.
  m_file = m_device.GetImageFacts();
  std::vector<std::thread> threads;
  threads.reserve(m_slots.size());
  for (size_t slot = 0; slot < m_slots.size(); ++slot) {
    if (m_slots[slot].location.empty()) continue;
    try {
      threads.emplace_back([this, slot] { WorkSlot(slot); });
    } catch (const std::system_error&) {
      // No thread to be had: this slot cannot work, the others run.
      FailSlot(slot, msg::kMallocDataFail);
    }
  }
  for (std::thread& thread : threads) thread.join();
  const uint32_t code = ResultCode();
  // Once, now that every slot has ended: the process-wide result code and the
  // dialog learn the first failure.
  if (code != 0) m_device.ReportError(code);
  return code;
}

bool LineStation::RunOver() const {
  if (m_unitLimit == 0) return false;
  std::lock_guard<std::mutex> lock(m_lock);
  return m_unitsBegun >= m_unitLimit;
}

bool LineStation::WaitForBoard(PinnedHub& hub, Reporter& reporter, bool present) {
  for (;;) {
    if (reporter.IsStopRequested() || RunOver()) return false;
    if (hub.Present() == present) return true;
    platform::SleepMs(kSlotWatchPollMs);
  }
}

bool LineStation::WaitUntilTakenOut(PinnedHub& hub, Reporter& reporter, bool passed) {
  if (!passed) return WaitForBoard(hub, reporter, false);
  for (;;) {
    if (reporter.IsStopRequested() || RunOver()) return false;
    if (!hub.RunsFile(m_file)) return true;
    platform::SleepMs(kSlotWatchPollMs);
  }
}

bool LineStation::BeginUnit(size_t slot) {
  {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_unitLimit != 0 && m_unitsBegun >= m_unitLimit) return false;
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
    if (view.phase == SlotPhase::kFailed) {
      ++view.slotCounts.failed;
      ++m_totals.failed;
      m_failures.push_back({slot, view.location, view.hub.serial, result.code});
    } else if (view.phase != SlotPhase::kStopped) {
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
    m_failures.push_back({slot, view.location, std::string(), code});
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

  while (WaitForBoard(hub, reporter, true) && BeginUnit(slot)) {
    HubUpdateOptions options;
    options.hubNumber = static_cast<uint32_t>(slot + 1);
    std::string firmwareFound;
    options.onFound = [&](const HubSnapshot& found) {
      firmwareFound = found.firmware;
      Change(slot, [&](StationSlot& view) {
        view.hub.serial = found.serial;
        view.hub.firmwareBefore = found.firmware;
      });
    };
    bool recorded = false;
    options.record = [&](const HubSnapshot& before, HubSnapshot after, uint32_t code) {
      // A board gone for good is still named by its socket.
      if (after.location.empty()) after.location = place.location;
      record.AddHub(before, after, code, code != 0 && reporter.IsStopRequested());
      recorded = true;
    };
    // Each unit's errors are its own: the sequence tells them from what the
    // reporter held before.
    reporter.SetResultCode(0);
    const HubUpdateResult result = hub.OpenAndUpdate(m_file, options);
    if (recorded) record.Finish(result.code);
    // A unit that ends while the operator's stop is up was stopped, whatever
    // error its flow gave on the way out.
    const bool stopped = result.end == HubUpdateEnd::kFailed && reporter.IsStopRequested();
    TraceLine(trace, "Slot %u unit %s: %u\n", static_cast<unsigned>(slot + 1),
              stopped ? "stopped" : "ended", result.code);
    EndUnit(slot, result, stopped, !stopped && hub.LeftEmptyBy(result), firmwareFound);
    // The verdict stays until the board is taken out. A passed board is also
    // gone when the socket holds one that does not run the file: another
    // board put in between two looks must not pass for the one that passed.
    const bool passed = result.end != HubUpdateEnd::kFailed;
    if (!WaitUntilTakenOut(hub, reporter, passed)) break;
    Change(slot, [](StationSlot& view) { view.phase = SlotPhase::kEmpty; });
  }
}

uint32_t ReportStationFailures(const std::vector<StationFailure>& failures) {
  for (const StationFailure& failure : failures) {
    platform::WriteStderr("slot " + std::to_string(failure.slot + 1) + ", hub " + failure.location +
                          ": error " + std::to_string(failure.code) + ": " +
                          LoadStringTextOneLine(failure.code) + "\n");
  }
  return failures.empty() ? 0 : failures.front().code;
}
