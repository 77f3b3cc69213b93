// The gang update in the patch-package dialog ("Parallel Update=1"): the rows
// under the template's controls, one per hub in location order
// (ui/gang_rows.h), the last view of each hub as the hub threads posted it,
// the window's own bar over the whole gang, and what the dialog says of the
// gang's failures. Lives on the window's thread; the hub threads' views reach
// it through the dialog's posted messages.
#pragma once

#include <QString>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "devices/runs/run_summary.h"
#include "devices/runs/run_views.h"

class GangRows;
class ResultPanel;
class QDialog;
class QProgressBar;

class GangView {
 public:
  // True when the worker will update `hubCount` hubs as a gang: "Parallel
  // Update=1", a flash update over USB with a hub count, not by levels.
  static bool Wanted(int32_t hubCount);

  // Adds the rows under the dialog's controls, as far from the window's
  // sides and bottom as its progress bar `bar` is from its sides. The Hub Info
  // box makes room for them (the Result box `result` moves up with the rest);
  // the window grows by them up to what the screen holds, and may be resized.
  // `station`: the rows are the slots of a continuous line station.
  GangView(QDialog* dialog, QProgressBar* bar, ResultPanel* result, bool station = false);

  // True when the worker will run `hubCount` slots as a continuous line
  // station: "Parallel Update=2", a flash update over USB, not by levels.
  static bool StationWanted(int32_t hubCount);

  // The slots' places, slot 1 first (an empty place: a slot without a socket
  // yet), set when the window opens and at each start of the station; a slot
  // shows what it showed until its next view.
  void SetSlotPlaces(const std::vector<std::string>& places);
  // Shows slot `slot`'s new view. While `running`, the window's bar shows the
  // mean progress of the slots at work. True when the view gives the slot a
  // place it did not have (a socket the station placed while it runs).
  bool ShowSlot(size_t slot, const StationSlot& view, bool running);
  // The summary and the latest units that did not pass, for under the result.
  QString StationFailureLines() const;
  // "Units: 7 passed, 1 failed, 1 stopped", with how many slots work now.
  QString StationSummary() const;
  // What the run said when it ended: the counts and the units that did not
  // pass, as the run counted them.
  void ShowRunEnded(const RunSummary& summary);
  const RunSummary& runSummary() const { return m_summary; }
  bool IsStation() const { return m_station; }

  // Shows hub `hub`'s new view in its row. While `running`, the dialog's bar
  // shows the mean progress of the gang.
  void Show(size_t hub, const GangHub& view, bool running);

  // The window's bar at the mean progress of the rows, so that the two agree.
  void ShowOverall();
  // The hubs whose last run did not pass (GangHubFailed).
  size_t FailedCount() const;
  // True when every hub that did not pass was stopped by the operator.
  bool OnlyStopped() const;
  // "2 of 8 hubs failed; Update retries only those hubs.", with what Update
  // does when `ready` hubs are there to update; empty when none failed.
  QString FailedLine(size_t ready) const;
  // "Hub at 2-2, while erasing the flash: Erase Flash Fail!" for each failed
  // hub (the first three, then how many more).
  QString FailedHubsLines() const;
  // "3 hubs: 2 passed, 1 failed", for the Hub Info box.
  QString Summary() const;
  // The last view of every hub, in location order.
  const std::vector<GangHub>& hubs() const { return m_hubs; }
  GangRows* rows() const { return m_rows; }

 private:
  QString SlotLabel(size_t slot) const;
  // Slot `slot`'s row from its last view and the units of the runs before.
  void Render(size_t slot);

  QProgressBar* m_bar;
  GangRows* m_rows;
  std::vector<GangHub> m_hubs;
  bool m_station = false;
  std::vector<std::string> m_places;
  std::vector<StationSlot> m_slots;
  // The station's counts as its latest view told them.
  UnitCounts m_totals;
  // The last run's summary.
  RunSummary m_summary;
};
