// What a window shows of a line station's slot, as the station keeps it.
#pragma once

#include <cstdint>
#include <string>

#include "devices/runs/hub_row.h"
#include "devices/runs/run_summary.h"

enum class SlotPhase {
  kEmpty,           // no board in the socket: waiting for one
  kUpdating,        // a unit is being updated; hub.state tells its step
  kPassed,          // the unit was updated and checked
  kAlreadyCurrent,  // the unit ran the file already: checked, not written
  kFailed,          // the unit failed: hub.errorCode and hub.errorText tell why
  kStopped,         // the operator's stop ended the unit's update
};

struct StationSlot {
  std::string location;  // the slot's socket "bus-port.port...", empty while it has none
  SlotPhase phase = SlotPhase::kEmpty;
  // The units begun in this slot since the station was made; the one shown is the last.
  uint64_t units = 0;
  // The unit in the socket, or the last one (serial, firmware before and
  // after, progress, step, error). Cleared when a new unit begins.
  GangHub hub;
  UnitCounts slotCounts;   // this slot's units since the station was made
  UnitCounts totalCounts;  // the whole station's, as they were at this view
};
