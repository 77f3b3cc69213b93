// The continuous line station (Parallel Update=2): a fixture of sockets on
// fixed USB ports, each socket a slot that works on its own. A slot starts by
// itself when a board appears at its location, shows its own progress and
// verdict, and keeps the verdict until that board is taken out; the next
// board put in is a new unit. No slot waits for another: the operator swaps
// each board when its slot is done, while the others go on.
//
// A slot is known by its location (slot_assignment.h gives the list). Each
// slot runs on a thread of its own with a device object of its own pinned to
// that location (pinned_hub.h), so that neither its updates nor its watch for
// a board open any other slot's hub. A board that resets during its own
// update comes back at its place inside the update sequence, so it stays the
// same unit; only a board that is absent between updates has been taken out.
// A slot looks for its board once every kSlotWatchPollMs through the
// program's clock.
//
// Each unit runs the one-hub sequence (hub_update.h): the checks before, the
// flash update, the re-check after, and its line in the production record,
// appended as the unit ends, with the Command "dialog slot N" (N counted from
// 1). A board that runs the file already is shown as such, is not written,
// counts as passed and leaves no line, as in the gang.
//
// Each slot's device object reports to the slot's view (hub_row.h): nothing
// goes to the process-wide result code while the station runs. When Run
// returns, the first unit that failed (in the order units ended) is reported
// once through the reporter of the device object given to the constructor,
// which sets the result code; nothing is reported when none failed.
//
// Threads: Run blocks the calling thread (the dialog's worker, or the
// unattended run) until the run ends. RequestStop, Slots, Totals, ResultCode
// and Failures may be called from any thread; the listener is called on the
// slot threads, outside the station's lock, so it may call them too. Of the
// device object given to the constructor the slot threads read, while Run
// runs, the firmware image, its vendor block position, the firmware path and
// the library binding's folder; nobody writes them until Run returns.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "devices/hub_row.h"
#include "devices/image_codec.h"

class CFlashInfo_USB;
class PinnedHub;
class Reporter;
struct HubUpdateResult;

// How often an idle slot looks whether its board has come or gone.
constexpr uint32_t kSlotWatchPollMs = 200;

enum class SlotPhase {
  kEmpty,           // no board in the socket: waiting for one
  kUpdating,        // a unit is being updated; hub.state tells its step
  kPassed,          // the unit was updated and checked
  kAlreadyCurrent,  // the unit ran the file already: checked, not written
  kFailed,          // the unit failed: hub.errorCode and hub.errorText tell why
  kStopped,         // the operator's stop ended the unit's update; not a fault
};

struct UnitCounts {
  uint64_t passed = 0;  // updated, or running the file already
  uint64_t failed = 0;  // units stopped by the operator count in neither
};

// What the dialog shows of one slot.
struct StationSlot {
  std::string location;  // the slot's label: its socket's "bus-port.port..."
  SlotPhase phase = SlotPhase::kEmpty;
  // The units begun in this slot since the start; the one shown is the last.
  uint64_t units = 0;
  // The unit in the socket, or the last one (serial, firmware before and
  // after, progress, step, error). Cleared when a new unit begins.
  GangHub hub;
  UnitCounts slotCounts;   // this slot's units since the start
  UnitCounts totalCounts;  // the whole station's, as they were at this view
};

// A unit that failed.
struct StationFailure {
  size_t slot = 0;  // 0-based
  std::string location;
  std::string serial;  // as the board reported it, empty when it was never read
  uint32_t code = 0;
};

class LineStation {
 public:
  // Called on a slot's thread whenever what the dialog shows of it changes,
  // with the slot's number (0-based, slot 1 is 0) and its new view.
  using Listener = std::function<void(size_t slot, const StationSlot& view)>;

  // `device` holds the bound library and the firmware image, on which
  // CheckImage has run; each slot binds a device object of its own like it.
  // `slotLocations`: one entry per slot (AssignSlots gives them); a slot with
  // an empty location has no socket yet and stays empty for this run.
  LineStation(CFlashInfo_USB& device, std::vector<std::string> slotLocations);
  ~LineStation();
  LineStation(const LineStation&) = delete;
  LineStation& operator=(const LineStation&) = delete;

  // Set before Run.
  void SetListener(Listener listener);

  // Runs the station until RequestStop (or the dialog's or a signal's stop
  // request), or, with `unitLimit` above 0, until that many units have begun
  // and ended; a board put in after that is left alone. Counters start at 0.
  // Returns the error of the first unit that failed, 0 when none did (also
  // when the run was stopped). A slot list that names no socket at all:
  // kDetectDeviceFail; a location that is no hub location or appears twice:
  // kCheckHubCountFail; either is reported at once, and nothing runs.
  uint32_t Run(uint64_t unitLimit = 0);

  // Ends the run: every slot that updates a unit stops at its next safe point
  // (an erase that has begun is finished) and shows kStopped; the others end
  // as they are.
  void RequestStop();

  // Every slot, slot 1 first.
  std::vector<StationSlot> Slots() const;
  UnitCounts Totals() const;
  // The error of the first unit that failed since the start; 0 when none.
  uint32_t ResultCode() const;
  // Every unit that failed since the start, in the order they ended.
  std::vector<StationFailure> Failures() const;

 private:
  // 0 when every slot's location is a hub location of its own and one at
  // least names a socket; the error of the run otherwise.
  uint32_t CheckSlots() const;
  void WorkSlot(size_t slot);
  // Waits until the slot's board is there (`present`) or gone; false when
  // the run ends first.
  bool WaitForBoard(PinnedHub& hub, Reporter& reporter, bool present);
  // Waits until the board of the unit that just ended is taken out; after a
  // pass (`passed`) also until the socket holds a board that does not run
  // the file. False when the run ends first.
  bool WaitUntilTakenOut(PinnedHub& hub, Reporter& reporter, bool passed);
  // Takes the next unit of the run for `slot`; false once the limit is met.
  bool BeginUnit(size_t slot);
  // The slot's view once its unit ended, the counters and the failures.
  // `removed`: the board was pulled during its update.
  void EndUnit(size_t slot, const HubUpdateResult& result, bool stopped, bool removed,
               const std::string& firmwareFound);
  // A slot that cannot work at all: shown failed with `code`, a failure of
  // the run, no unit.
  void FailSlot(size_t slot, uint32_t code);
  // Whether the run is over for a slot that updates nothing now.
  bool RunOver() const;
  // Changes the slot's view under the lock and tells the listener.
  template <typename ChangeFn>
  void Change(size_t slot, ChangeFn&& change);

  CFlashInfo_USB& m_device;
  Listener m_listener;
  std::atomic<bool> m_stop{false};
  uint64_t m_unitLimit = 0;  // written before the slot threads start
  mutable std::mutex m_lock;
  std::vector<StationSlot> m_slots;        // under m_lock
  UnitCounts m_totals;                     // under m_lock
  uint64_t m_unitsBegun = 0;               // under m_lock
  std::vector<StationFailure> m_failures;  // under m_lock
  // The file's version and serial, read before the slot threads start; they
  // only read them.
  ImageFacts m_file;
};

// The unattended run's account of a station: one line on standard error for
// every unit that failed, naming its slot, location and error ("slot 3, hub
// 2-1.4: error 41706: Update Flash Data Fail!"). Returns the result code the
// run ends with: the error of the first of them, 0 when there is none.
uint32_t ReportStationFailures(const std::vector<StationFailure>& failures);
