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

#include "devices/gang_update.h"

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
  GangView(QDialog* dialog, QProgressBar* bar, ResultPanel* result);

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
  QProgressBar* m_bar;
  GangRows* m_rows;
  std::vector<GangHub> m_hubs;
};
