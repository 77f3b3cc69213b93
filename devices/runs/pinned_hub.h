// One hub's own device object, pinned to the hub's location: what a hub
// updated on a thread of its own works with (the gang update, a line
// station's slot). It binds the library like the caller's device object, has
// its own hub handle, buffers and progress, reports where its owner says, and
// its searches open only the hub at its location (QsHub_OpenAt), so that
// threads working on different hubs never touch each other's hub.
//
// Used on one thread. The device object it is made like is only read (the
// firmware path, image and vendor block position, the library's folder), and
// must outlive it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "devices/hub_update.h"
#include "devices/runs/unit_life.h"

class CFlashInfo_USB;
class Reporter;
class WriteRecord;

// One unit's update at a pinned place, as a gang's hub and a station's slot
// both run it: its verdict, and what its record line needs.
struct UnitUpdate {
  HubUpdateResult result;
  bool stopped = false;      // failed while the operator's stop was up
  bool removed = false;      // failed because the board was pulled (LeftEmptyBy)
  uint32_t enumeration = 0;  // of the board as the update opened it last
  HubSnapshot found;         // the hub as it was found (also firmwareFound)
  HubSnapshot before;        // as the sequence gave them for the record
  HubSnapshot after;
  uint32_t recordedCode = 0;
  bool recorded = false;

  // Adds the unit's one line to `record`, once its verdict is known, so that
  // the line says what the row says; a board that runs the file already has
  // its line too (it was checked). A board gone for good is named by `place`.
  void AddLineTo(WriteRecord& record, const std::string& place) const;
};

class PinnedHub {
 public:
  // `like` holds the bound library and the firmware image, on which
  // CheckImage has run; `a`, `b` the location pair of QsHub_GetLocation.
  PinnedHub(const CFlashInfo_USB& like, uint32_t a, uint32_t b, Reporter& reporter);
  ~PinnedHub();
  PinnedHub(const PinnedHub&) = delete;
  PinnedHub& operator=(const PinnedHub&) = delete;

  const std::string& location() const { return m_location; }

  // Binds the library like `like`, once; false when it cannot. The other
  // calls bind on their own when needed.
  bool Bind();

  // One look at the socket: whether the bus shows a hub at the location (from
  // the library's list of locations, which opens nothing, where it has one)
  // and, when the searches can open it, which enumeration it is. Sends the hub
  // no request that changes it; no wait.
  SocketLook Look();
  // The enumeration of the hub this object opened last (0 when unknown).
  uint32_t LastEnumeration() const;

  // Opens the hub at the location and updates it with the one-hub sequence
  // (hub_update.h). A hub that cannot be had (no library, nobody there) fails
  // with kLoadLibFail or kDetectDeviceFail, and with its line in the record
  // all the same (options.record, when given).
  HubUpdateResult OpenAndUpdate(const ImageFacts& file, const HubUpdateOptions& options);

  // OpenAndUpdate as one unit of a run of several hubs: `shown` is told the
  // hub as found, before it is checked; then the verdict, with whether the
  // stop ended it or the board was pulled.
  UnitUpdate UpdateUnit(const ImageFacts& file, uint32_t hubNumber,
                        const std::function<void(const HubSnapshot& found)>& shown);

  // True when, after `result` (a failure), the board was pulled during its
  // update: the bus shows no hub at the location. A hub there again at
  // another enumeration may be a board put in or this one back from a power
  // loss, and is not called removed (a station takes it as a new unit). A hub
  // that never came back after a reset, was never found or never had a
  // library says so in its own error.
  bool LeftEmptyBy(const HubUpdateResult& result);

 private:
  const CFlashInfo_USB& m_like;
  std::unique_ptr<CFlashInfo_USB> m_device;
  std::string m_location;
  uint32_t m_a = 0;
  uint32_t m_b = 0;
  bool m_bound = false;
};
