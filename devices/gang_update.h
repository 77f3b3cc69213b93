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
// hubaccess/reporter.h): errors become the hub's own result code, steps and
// progress its state and bar; nothing goes to the process-wide result code.
// That code is set once, on the calling thread when every hub has ended: the
// error of the first failed hub in location order, 0 when all passed.
//
// Threads: Run and RetryFailed block the calling thread (the dialog's worker)
// until every hub has ended. RequestStop, Hubs and the listener may be used
// from any thread; the listener is called on the hub threads. Of the device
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

class CFlashInfo_USB;
class WriteRecord;
struct HubUpdateOptions;
struct HubUpdateResult;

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
};

// True when the hub's last run did not pass: failed, stopped, not run at
// all, or failed and taken out since.
bool GangHubFailed(const GangHub& view);

class GangUpdate {
 public:
  // Called on a hub's thread whenever what the dialog shows of it changes,
  // with the hub's number in location order (0-based) and its new view.
  using Listener = std::function<void(size_t hub, const GangHub& view)>;

  // `device` holds the bound library and the firmware image, on which
  // CheckImage has run. It serves the search before the hub threads start;
  // each hub thread binds a device object of its own like it.
  explicit GangUpdate(CFlashInfo_USB& device);
  ~GangUpdate();
  GangUpdate(const GangUpdate&) = delete;
  GangUpdate& operator=(const GangUpdate&) = delete;

  // Set before Run.
  void SetListener(Listener listener);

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
  // The error of the first failed hub in location order; 0 when all passed.
  uint32_t ResultCode() const;

 private:
  class HubReporter;

  // The locations of the hubs the searches accept, in location order.
  std::vector<std::pair<uint32_t, uint32_t>> ScanLocations();
  // The hubs RetryFailed takes: not passed, at a place found in `present`.
  std::vector<size_t> HubsToRetry(const std::vector<std::pair<uint32_t, uint32_t>>& present) const;
  bool FindHubs(uint32_t hubCount);
  int RunHubs(const std::vector<size_t>& which);
  void UpdateHub(size_t hub, WriteRecord& record, std::mutex& recordLock);
  // Binds `device` like the gang's, opens its hub and updates it; a hub that
  // cannot be had fails, with its line in the record all the same.
  HubUpdateResult OpenAndUpdate(CFlashInfo_USB& device, const std::string& location,
                                const HubUpdateOptions& options);
  // The hub's view once its update has ended.
  // True when the pinned `device` finds no hub at its place after `result`,
  // a failure: the board was pulled during its update.
  static bool PlaceLeftEmpty(CFlashInfo_USB& device, const HubUpdateResult& result);
  // `stopped`: the operator's stop ended it; `removed`: its place was found
  // empty when it failed.
  void EndHub(size_t hub, const HubUpdateResult& result, const std::string& firmwareFound,
              bool stopped, bool removed);
  // Changes the hub's view under the lock and tells the listener.
  template <typename Change>
  void Change(size_t hub, Change&& change);
  int Finish();

  CFlashInfo_USB& m_device;
  Listener m_listener;
  std::atomic<bool> m_stop{false};
  mutable std::mutex m_lock;
  std::vector<GangHub> m_hubs;  // under m_lock
  // Lines added to the run's production record, under the run's record lock.
  size_t m_recordLines = 0;
  // The file's version and serial, read before the hub threads start; they
  // only read them.
  ImageFacts m_file;
};

// The unattended run's account of a gang: one line on standard error for
// every failed hub, naming its location and its error ("hub 2-1.4: error
// 41706: Update Flash Data Fail!"). Returns the result code the run ends with,
// the error of the first failed hub in location order (0 when all passed);
// the program's usual last line, "error NNNNN: text", and the exit status
// follow from it at exit.
uint32_t ReportGangFailures(const std::vector<GangHub>& hubs);
