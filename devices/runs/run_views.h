// What a window shows of the runs of several hubs, as the runs keep it: a
// gang's hub row, a line station's slot, and the sums a window shows of them.
// Data and pure functions only: the ui includes this, not the runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "devices/runs/run_summary.h"

enum class GangHubState {
  kWaiting,    // not started yet, or about to open the hub
  kRomCode,    // bringing the hub into its ROM code
  kReading,    // reading the flash for the old firmware's tags, and clearing them
  kErasing,    // erasing the flash
  kWriting,    // writing the image
  kVerifying,  // reading back, comparing, tag, reset and the checks after
  kPass,       // updated and checked, or already running the file
  kFailed,     // errorCode and errorText tell why
  kStopped,    // the operator stopped it; errorCode is the error of its step
  kRemoved,    // its board was taken out after its run (errorCode 0: it had passed);
               // a board found there again is a new one, which the next run updates
};

// What the dialog shows of one hub.
struct GangHub {
  uint32_t locationA = 0;  // the location pair of QsHub_GetLocation
  uint32_t locationB = 0;
  std::string location;        // "bus-port.port..."
  std::string serial;          // as the hub reported it before its update
  std::string firmwareBefore;  // "%04X", "ROM code", or empty while unknown
  std::string firmwareAfter;   // likewise, once the hub was read after its update
  uint32_t progress = 0;       // 0..100
  uint32_t step = 0;           // the last step of the update it reached (notify.h), 0 for none
  GangHubState state = GangHubState::kWaiting;
  uint32_t errorCode = 0;  // kFailed: the hub's error id
  std::string errorText;   // kFailed, kStopped: its message on one line
  bool removed = false;    // kFailed: its board was taken out during its update
};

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
  // Why the production record cannot take the station's lines, as it was at
  // this view; empty when it can. While it is not, no slot begins a unit.
  std::string recordProblem;
};

// True when the hub's last run did not pass: failed, stopped, not run at
// all, or failed and taken out since.
bool GangHubFailed(const GangHub& view);

// How a gang's hubs stand, as its window sums them up.
struct GangCounts {
  size_t passed = 0;
  size_t failed = 0;  // ended with an error, or never run: not stopped, not taken out
  size_t stopped = 0;
  size_t removed = 0;  // taken out after their run
  size_t busy = 0;     // not ended yet
};
GangCounts CountGang(const std::vector<GangHub>& hubs);

// The summary of a gang's hubs: every hub that did not pass, in location
// order, stopped ones included.
RunSummary SummarizeGang(const std::vector<GangHub>& hubs);
