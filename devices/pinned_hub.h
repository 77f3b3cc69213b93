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
#include <memory>
#include <string>

#include "devices/hub_update.h"

class CFlashInfo_USB;
class Reporter;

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

  // Whether a hub the searches accept is at the location now. Opens that hub
  // alone, sends it no request that changes it, and closes it again; one
  // enumeration, no wait.
  bool Present();
  // Whether the hub at the location runs `file` (its version and serial, as
  // its status block reports them). Opens that hub alone, reads its status
  // and closes it again; false when nobody is there.
  bool RunsFile(const ImageFacts& file);

  // Opens the hub at the location and updates it with the one-hub sequence
  // (hub_update.h). A hub that cannot be had (no library, nobody there) fails
  // with kLoadLibFail or kDetectDeviceFail, and with its line in the record
  // all the same (options.record, when given).
  HubUpdateResult OpenAndUpdate(const ImageFacts& file, const HubUpdateOptions& options);

  // True when, after `result` (a failure), no hub is at the location: the
  // board was pulled during its update. A hub that never came back after a
  // reset, was never found or never had a library says so in its own error.
  bool LeftEmptyBy(const HubUpdateResult& result);

 private:
  const CFlashInfo_USB& m_like;
  std::unique_ptr<CFlashInfo_USB> m_device;
  std::string m_location;
  bool m_bound = false;
};
