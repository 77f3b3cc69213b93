// The dialog's side of a gang update, as the worker sees it: the hub threads
// hand each change of a hub's view to the window the worker was given when it
// was made (CVekThread). No Qt here, so that the worker stays free of it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "devices/gang_update.h"
#include "devices/line_station.h"

// Our own message number beyond those of hubaccess/notify.h: one hub's row
// of a gang update changed (wParam: the hub's number in location order).
enum : uint32_t {
  WM_HUB_GANG_HUB = 1056,
  // One slot of a continuous line station changed (wParam: the slot, 0-based).
  WM_HUB_STATION_SLOT = 1057,
};

class GangViewWindow {
 public:
  virtual ~GangViewWindow() = default;
  // Called on a hub's thread; the receiver keeps a copy of `view` and shows
  // it on its own thread.
  virtual void PostGangHub(size_t hub, const GangHub& view) = 0;
  // Likewise for a line station's slot, on the slot's thread.
  virtual void PostStationSlot(size_t slot, const StationSlot& view) = 0;
};
