// One hub's firmware update, as the update of several hubs in a row and the
// gang update both run it on a hub they have opened: the checks before
// (version, serial, vendor setting), the flash update, the re-check after and
// the hub's line of the production record. What the two runs do differently
// is an option here, not a copy there: the hub's number in its run, who keeps
// what the hub said (the record, a gang row), and where the line goes.
//
// Reports (errors, progress, steps, hub status notices, the stop request) go
// where the device object's reports go.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "devices/image_codec.h"
#include "devices/write_record.h"

class CFlashInfo_USB;
struct HubStatus;
class Reporter;

// The scans for the hubs of a run: at once and then every 200 ms, about 4 s in
// all.
constexpr int kHubScans = 21;
constexpr uint32_t kHubScanPollMs = 200;

// Scans until `found` says yes, at most kHubScans times; false when it never
// does. `stop`, when given, ends the scans early (with false).
bool ScanForHubs(const std::function<bool()>& found, const std::function<bool()>& stop = nullptr);

// The locations (QsHub_GetLocation pairs) of the hubs the searches of
// `device` accept, SuperSpeed first, each once, in location order. It opens
// every hub: only while no other thread works on one.
std::vector<std::pair<uint32_t, uint32_t>> ScanHubLocations(CFlashInfo_USB& device);

// The value of a hub status notice (1052) that names a hub: its number in the
// run (1-based) in the top byte, a firmware version in the low 16 bits.
uint32_t HubStatusValue(uint32_t hubNumber, uint16_t version);
// The value of the run's final notice when there was no hub to update.
constexpr uint32_t kNoHubStatusValue = 0x0000FFFF;
// Posts a hub status notice (1052) with `id` and `value`.
void PostHubStatus(Reporter& reporter, uint32_t id, uint32_t value);

struct HubUpdateOptions {
  // The hub's number in its run (1-based), told with the success notice.
  uint32_t hubNumber = 1;
  // Shown the hub as found, before it is checked. Null: the hub is not read
  // for it.
  std::function<void(const HubSnapshot& found)> onFound;
  // Takes the hub's line of the production record: the hub before its update
  // began and at its end, and the result (0 or the error id). Called for every
  // hub that was not already running the file. Null: no line, and the hub is
  // not read for one.
  std::function<void(const HubSnapshot& before, const HubSnapshot& after, uint32_t code)> record;
};

enum class HubUpdateEnd {
  kAlreadyCurrent,  // the hub runs the file already: nothing written, no line
  kUpdated,         // written, restarted into it and checked again
  kFailed,
};

struct HubUpdateResult {
  HubUpdateEnd end = HubUpdateEnd::kFailed;
  // kFailed: the error the hub ends with (the one it reported, else that of
  // the step it stopped in).
  uint32_t code = 0;
  // kFailed with no error of its own: stopped while the hub restarted into
  // its new firmware, already written, verified and tagged.
  bool stoppedWhileRestarting = false;
  // The firmware version the hub reported last.
  uint16_t version = 0;
  // kFailed: what the error's text leaves out, for the operator (which serial
  // the hub reports against the file's, say); empty when nothing.
  std::string detail;
  // The hub at the end of a failed or passed update, read when someone keeps
  // what the hub said (onFound or record).
  HubSnapshot after;
};

// True when a hub whose status block says `status` runs the firmware of
// `file`: the same version, the same serial (without letter case).
bool HubRunsFile(const HubStatus& status, const ImageFacts& file);

// Updates the hub open in `device` with its firmware image, which `file`
// describes; closes the hub on every way out.
HubUpdateResult UpdateOpenHub(CFlashInfo_USB& device, const ImageFacts& file,
                              const HubUpdateOptions& options);
