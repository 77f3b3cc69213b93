// The one way a run of several hubs (a gang, a line station) tells anyone
// what happens in it: a hub's row changed, a slot changed, the run ended.
// The run keeps the truth (views, counts, failures); an observer only shows
// it. The dialog's worker hands the window's observer to the runs, which post
// each call to the window's thread.
//
// Threads: HubChanged and SlotChanged are called on the hub's or slot's own
// thread, RunEnded on the thread that ran the run, each outside the run's
// lock (an observer may ask the run for more). An observer outlives the runs
// it is given to.
#pragma once

#include <cstddef>
#include <functional>
#include <utility>

#include "devices/runs/run_summary.h"
#include "devices/runs/run_views.h"

class RunObserver {
 public:
  virtual ~RunObserver() = default;
  // Gang hub `hub` (in location order, 0-based) shows `view` now.
  virtual void HubChanged(size_t hub, const GangHub& view) = 0;
  // Station slot `slot` (0-based) shows `view` now; a slot that was given a
  // socket tells it here first, with its location.
  virtual void SlotChanged(size_t slot, const StationSlot& view) = 0;
  // The run has ended, before the result code learns its first failure.
  virtual void RunEnded(const RunSummary& summary) = 0;
};

// An observer of plain functions, for tools and tests; a function left empty
// is not called.
class RunObserverFunctions final : public RunObserver {
 public:
  std::function<void(size_t, const GangHub&)> onHub;
  std::function<void(size_t, const StationSlot&)> onSlot;
  std::function<void(const RunSummary&)> onEnd;

  void HubChanged(size_t hub, const GangHub& view) override {
    if (onHub) onHub(hub, view);
  }
  void SlotChanged(size_t slot, const StationSlot& view) override {
    if (onSlot) onSlot(slot, view);
  }
  void RunEnded(const RunSummary& summary) override {
    if (onEnd) onEnd(summary);
  }
};
