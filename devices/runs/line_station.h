// The continuous line station (Parallel Update=2): a fixture of sockets on
// fixed USB ports, each socket a slot that works on its own. A slot starts by
// itself when a board appears at its location, shows its own progress and
// verdict, and keeps the verdict until that board is taken out; the next
// board put in is a new unit. No slot waits for another: the operator swaps
// each board when its slot is done, while the others go on.
//
// A slot is known by its location (slot_assignment.h gives the list). Each
// slot runs on a thread of its own with a device object of its own pinned to
// that location (pinned_hub.h), so that neither its updates nor its looks
// open any other slot's hub. A unit's life and the rules that end it are
// UnitLife's (unit_life.h): a socket is empty only when the bus shows no hub
// at its place, a board re-seated or swapped between two looks is a new unit,
// and a board pulled during its update ends that unit as removed. A slot
// looks at its socket whenever the library tells of a change on the bus, and
// every kSlotWatchPollMs in any case. A socket that appears while the
// station runs takes the first free slot (one without a location) and is
// served at once; its new place is told through the observer, whose owner
// keeps it.
//
// Every unit has exactly one line in the production record, with the
// Command "dialog slot N" (N counted from 1): a board that runs the file
// already included, and a unit stopped by the operator, which is a verdict of
// its own and is counted as such. A line the record cannot take is kept by
// it (record/record_store.h); until the kept lines are written no slot begins
// another unit, and every slot's view tells why.
//
// The station keeps its units' counts, failures and verdicts from one Run to
// the next: a board that stayed in its socket across a stop and a new start
// keeps its verdict and is not counted again; a unit the stop ended is taken
// up again as a new unit at the next start. Each slot's device object reports
// to the slot's view (hub_row.h): nothing goes to the process-wide result
// code while the station runs. When Run returns, the observer has the run's
// summary, and the first unit that did not pass (in the order units ended) is
// reported once through the device object given to the constructor, which
// sets the result code.
//
// Threads: Run blocks the calling thread (the dialog's worker, or the
// unattended run) until the run ends. RequestStop, Slots, Summary and
// ResultCode may be called from any thread; the observer is called on the
// slot threads and on the thread of Run, outside the station's lock. Of the
// device object given to the constructor the slot threads read, while Run
// runs, the firmware image, its vendor block position, the firmware path and
// the library binding's folder; nobody writes them until Run returns.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "devices/image_codec.h"
#include "devices/runs/run_observer.h"
#include "devices/runs/run_summary.h"
#include "devices/runs/run_views.h"
#include "devices/runs/unit_life.h"
#include "platform/clock.h"

class CFlashInfo_USB;
class PinnedHub;
class HubRowReporter;
class WriteRecord;
struct HubUpdateResult;

// How often an idle slot looks at its socket when no change was told.
constexpr uint32_t kSlotWatchPollMs = 200;

class LineStation {
 public:
  // `device` holds the bound library and the firmware image, on which
  // CheckImage has run; each slot binds a device object of its own like it.
  // `slotLocations`: one entry per slot (AssignSlots gives them); a slot with
  // an empty location is free: the first socket seen that no slot holds
  // takes it.
  LineStation(CFlashInfo_USB& device, std::vector<std::string> slotLocations);
  ~LineStation();
  LineStation(const LineStation&) = delete;
  LineStation& operator=(const LineStation&) = delete;

  // Set before Run; may be null.
  void SetObserver(RunObserver* observer) { m_observer = observer; }

  // The slots' places for the next Run, as the window kept them: a slot whose
  // place changes begins afresh; the others keep their units and verdicts.
  // Only while Run does not run.
  void SetSlotPlaces(const std::vector<std::string>& slotLocations);

  // Runs the station until RequestStop (or the dialog's or a signal's stop
  // request), or, with `unitLimit` above 0, until that many units have begun
  // in this Run and ended; a board put in after that is left alone. Returns
  // the code of the first unit since the station was made that did not pass
  // (a stopped one included), 0 when none. A slot list that names no socket
  // and has no free slot: kDetectDeviceFail; a location that is no hub
  // location or appears twice: kCheckHubCountFail; either is reported at
  // once, and nothing runs.
  uint32_t Run(uint64_t unitLimit = 0);

  // Ends the run: every slot that updates a unit stops at its next safe point
  // (an erase that has begun is finished) and shows kStopped; the others end
  // as they are.
  void RequestStop();

  // Every slot, slot 1 first.
  std::vector<StationSlot> Slots() const;
  // The counts and the units that did not pass since the station was made.
  RunSummary Summary() const;
  uint32_t ResultCode() const { return Summary().ResultCode(); }

 private:
  struct SlotWork;

  uint32_t CheckSlots() const;
  void StartSlot(size_t slot);
  void WorkSlot(size_t slot);
  // One unit of `slot`, from its begin to its verdict and record line.
  void RunUnit(size_t slot, PinnedHub& hub, HubRowReporter& reporter, WriteRecord& record,
               UnitLife& life);
  // Gives free slots to sockets no slot holds; started at once.
  void PlaceNewSockets();
  // Takes the next unit of the run for `slot`; false once the limit is met.
  bool BeginUnit(size_t slot);
  // Whether the production record takes lines again, after trying the kept
  // ones; the slot's view says why not.
  bool RecordReady(size_t slot);
  void ShowRecordProblem(size_t slot, const std::string& problem);
  void EndUnit(size_t slot, const HubUpdateResult& result, bool stopped, bool removed,
               const std::string& firmwareFound);
  // A slot that cannot work at all: shown failed with `code`, a failure of
  // the run, no unit.
  void FailSlot(size_t slot, uint32_t code);
  // Whether this Run's limit of units is met; the second under m_lock.
  bool RunOver() const;
  bool LimitMetLocked() const;
  // Slot `slot`'s view with the station's counts and record, under m_lock.
  StationSlot ViewLocked(size_t slot) const;
  // Wakes every waiting slot and the run's own watch.
  void WakeAll();
  static void OnBusChange(void* context);
  // Changes the slot's view under the lock and tells the observer.
  template <typename ChangeFn>
  void Change(size_t slot, ChangeFn&& change);

  CFlashInfo_USB& m_device;
  RunObserver* m_observer = nullptr;
  std::atomic<bool> m_stop{false};
  uint64_t m_unitLimit = 0;  // written before the slot threads start
  mutable std::mutex m_lock;
  std::vector<StationSlot> m_slots;     // under m_lock
  UnitCounts m_totals;                  // under m_lock
  uint64_t m_unitsBegun = 0;            // under m_lock: in this Run
  std::vector<UnitFailure> m_failures;  // under m_lock
  std::string m_recordProblem;          // under m_lock
  // Per slot; each slot's thread alone touches its life while Run runs.
  std::vector<std::unique_ptr<SlotWork>> m_work;
  std::vector<std::thread> m_threads;  // the thread of Run alone
  std::atomic<size_t> m_working{0};    // slot threads not yet ended
  platform::WakeSignal m_runWake;
  // The file's version and serial, read before the slot threads start; they
  // only read them.
  ImageFacts m_file;
};
