#include "ui/gang_view.h"

#include <QDialog>
#include <QProgressBar>

#include <QStringList>

#include <algorithm>

#include "config/profile_accessors.h"
#include "config/settings_file.h"
#include "devices/dev_flow.h"
#include "devices/device_selection.h"
#include "devices/flash_devices.h"
#include "ui/gang_rows.h"
#include "ui/result_panel.h"

bool GangView::Wanted(int32_t hubCount) {
  // The same choice as the worker's (ui/vek_thread.h).
  return IsParallelUpdate() && hubCount >= 1 && IsLevelHub() == 0 &&
         dynamic_cast<CFlashInfo_USB*>(g_pDevice) != nullptr;
}

GangView::GangView(QDialog* dialog, QProgressBar* bar) : m_bar(bar) {
  const QRect place = bar->geometry();
  const int margin = std::max(place.left(), 0);
  m_rows = new GangRows(dialog);
  const int top = dialog->height();
  const int rowsHeight = m_rows->HeightFor(GangRows::kRowsShown);
  m_rows->setGeometry(place.left(), top, place.width(), rowsHeight);
  dialog->setFixedSize(dialog->width(), top + rowsHeight + margin);
  m_rows->show();
}

void GangView::Show(size_t hub, const GangHub& view, bool running) {
  if (m_hubs.size() <= hub) m_hubs.resize(hub + 1);
  m_hubs[hub] = view;
  m_rows->Show(hub, view, PassColour(m_rows), FailColour(m_rows));
  if (!running) return;
  uint32_t sum = 0;
  for (const GangHub& each : m_hubs) sum += std::min<uint32_t>(each.progress, 100);
  m_bar->setRange(0, 100);
  m_bar->setValue(static_cast<int>(sum / m_hubs.size()));
}

size_t GangView::FailedCount() const {
  return static_cast<size_t>(std::count_if(m_hubs.begin(), m_hubs.end(), GangHubFailed));
}

bool GangView::OnlyStopped() const {
  return FailedCount() > 0 && std::all_of(m_hubs.begin(), m_hubs.end(), [](const GangHub& h) {
           return !GangHubFailed(h) || h.state == GangHubState::kStopped;
         });
}

QString GangView::FailedLine(size_t ready) const {
  const size_t failed = FailedCount();
  if (failed == 0) return QString();
  const QString head =
      QStringLiteral("%1 of %2 %3; ")
          .arg(failed)
          .arg(HubsText(static_cast<int32_t>(m_hubs.size())))
          .arg(OnlyStopped() ? QStringLiteral("did not finish") : QStringLiteral("failed"));
  if (ready == 0) return head + QStringLiteral("put the board back to retry it.");
  if (ready == failed) {
    return head + QStringLiteral("Update retries only %1.")
                      .arg(failed == 1 ? QStringLiteral("that hub") : QStringLiteral("those hubs"));
  }
  return head + QStringLiteral("Update updates the %1 present.")
                    .arg(HubsText(static_cast<int32_t>(ready)));
}

QString GangView::Summary() const {
  size_t passed = 0, failed = 0, removed = 0;
  for (const GangHub& h : m_hubs) {
    if (h.state == GangHubState::kPass) ++passed;
    if (GangHubFailed(h) && h.state != GangHubState::kWaiting && h.state != GangHubState::kRemoved)
      ++failed;
    if (h.state == GangHubState::kRemoved) ++removed;
  }
  const size_t busy = m_hubs.size() - passed - failed - removed;
  QStringList parts;
  if (passed > 0) parts << QStringLiteral("%1 passed").arg(passed);
  if (failed > 0) parts << QStringLiteral("%1 failed").arg(failed);
  if (busy > 0) parts << QStringLiteral("%1 in progress").arg(busy);
  if (removed > 0) parts << QStringLiteral("%1 removed").arg(removed);
  return HubsText(static_cast<int32_t>(m_hubs.size())) + QStringLiteral(": ") +
         parts.join(QStringLiteral(", "));
}
