// The gang update: a line station's hubs updated all at the same time with the
// firmware image, each on a thread of its own with a device object of its own
// (hub handle, buffers, progress, result), so that the flows run as they do
// for one hub. Each hub runs the one-hub sequence of the update in a row
// (hub_update.h): the checks before, the flash update, the re-check after and
// its own line in the production record; a failure of one hub never stops or
// spoils another.
//
// Hubs are known by their location, which stays the same over their resets:
// every hub thread searches only its own location, so a hub that comes back
// elsewhere after a reset is that hub's failure (41512), never a new hub.
//
// Each hub's device object reports to the hub's row (its reporter,
// hub_row.h): errors become the hub's own result code, steps and
// progress its state and bar; nothing goes to the process-wide result code.
// That code is set once, on the calling thread when every hub has ended: the
// error of the first failed hub in location order, 0 when all passed.
//
// Threads: Run and RetryFailed block the calling thread (the dialog's worker)
// until every hub has ended. RequestStop, Hubs and Summary may be used from
// any thread; the observer is called on the hub threads, and on the calling
// thread when the run ends. Of the device
// object given to the constructor the hub threads read, while they run, the
// firmware image, its vendor block position (m_nFirmwareBlock), the firmware
// path and the library binding's folder; nobody writes them until Run or
// RetryFailed returns (the worker is inside the call, and the dialog reads
// only the file's version). Each hub's view is written by its thread under
// the gang's lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "devices/image_codec.h"
#include "devices/runs/hub_row.h"
#include "devices/runs/run_observer.h"
#include "devices/runs/run_summary.h"
#include "devices/runs/run_views.h"

class CFlashInfo_USB;
class WriteRecord;

class GangUpdate {
 public:
  // `device` holds the bound library and the firmware image, on which
  // CheckImage has run. It serves the search before the hub threads start;
  // each hub thread binds a device object of its own like it.
  explicit GangUpdate(CFlashInfo_USB& device);
  ~GangUpdate();
  GangUpdate(const GangUpdate&) = delete;
  GangUpdate& operator=(const GangUpdate&) = delete;

  // Set before Run; may be null.
  void SetObserver(RunObserver* observer) { m_observer = observer; }

  // Finds the hubs the searches accept (SuperSpeed first) and updates
  // `hubCount` of them, the first ones in location order, all at the same
  // time. Fewer hubs present (after about 4 s of looking again): 41511 and
  // nothing is updated. 1 when every hub
  // passed (the final notice 1052 with 41906 is posted), 0 when one failed
  // (the first failure in location order is reported with 1044, which sets the
  // result code).
  int Run(uint32_t hubCount);
  // Updates again, all at the same time, the hubs of the last run that did
  // not pass and the new boards at places whose board was taken out (see
  // NotePresence), of those present now; the hubs that passed are not
  // touched. Result as Run, over every hub of the gang.
  int RetryFailed();

  // Looks which of the gang's places hold a hub now: a place found empty
  // after its run is marked kRemoved. Returns how many hubs RetryFailed
  // would update now. Only while neither Run nor RetryFailed runs (the window
  // counts hubs only then).
  size_t NotePresence();

  // Stops every hub's flow at its next safe point (an erase that has begun is
  // finished); the hubs stopped fail with the error of their step. The
  // dialog's own stop request (the windows') is honoured as well.
  void RequestStop();

  // Every hub of the gang, in location order.
  std::vector<GangHub> Hubs() const;
  RunSummary Summary() const { return SummarizeGang(Hubs()); }
  // The error of the first failed hub in location order; 0 when all passed.
  uint32_t ResultCode() const;

 private:
  // The hubs RetryFailed takes: not passed, at a place found in `present`.
  std::vector<size_t> HubsToRetry(const std::vector<std::pair<uint32_t, uint32_t>>& present) const;
  bool FindHubs(uint32_t hubCount);
  int RunHubs(const std::vector<size_t>& which);
  void UpdateHub(size_t hub, WriteRecord& record, std::mutex& recordLock);
  // Changes the hub's view under the lock and tells the listener.
  template <typename Change>
  void Change(size_t hub, Change&& change);
  int Finish();

  CFlashInfo_USB& m_device;
  RunObserver* m_observer = nullptr;
  std::atomic<bool> m_stop{false};
  mutable std::mutex m_lock;
  std::vector<GangHub> m_hubs;  // under m_lock
  // Lines added to the run's production record, under the run's record lock.
  size_t m_recordLines = 0;
  // The file's version and serial, read before the hub threads start; they
  // only read them.
  ImageFacts m_file;
};
