#include "ui/gang_view.h"

#include <QDialog>
#include <QEvent>
#include <QGroupBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>

#include <QStringList>

#include <algorithm>

#include "config/profile_accessors.h"
#include "config/settings_file.h"
#include "devices/dev_flow.h"
#include "devices/device_selection.h"
#include "devices/flash_devices.h"
#include "res/dialog_templates.h"
#include "res/strings.h"
#include "ui/gang_rows.h"
#include "ui/result_panel.h"

namespace {

// The template's controls as wide as the window: boxes, texts and the bar
// widen with it, the Update button keeps its place at the right.
class StretchWithWindow final : public QObject {
 public:
  StretchWithWindow(QDialog* dialog, ResultPanel* result, QWidget* rows)
      : QObject(dialog), m_dialog(dialog), m_result(result), m_baseWidth(dialog->width()) {
    for (QWidget* child : dialog->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
      if (child == rows || child == result->verdictLabel() || child == result->contextLabel())
        continue;
      m_controls.push_back(
          {child, child->geometry(), qobject_cast<QPushButton*>(child) != nullptr});
    }
    m_resultArea = result->area();
    dialog->installEventFilter(this);
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == m_dialog && event->type() == QEvent::Resize) {
      const int dx = std::max(m_dialog->width() - m_baseWidth, 0);
      for (const Control& c : m_controls) {
        QRect place = c.place;
        if (c.keepsWidth) {
          place.translate(dx, 0);
        } else {
          place.setWidth(place.width() + dx);
        }
        c.widget->setGeometry(place);
      }
      QRect area = m_resultArea;
      area.setWidth(area.width() + dx);
      m_result->SetArea(area);
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  struct Control {
    QWidget* widget;
    QRect place;
    bool keepsWidth;
  };
  QDialog* m_dialog;
  ResultPanel* m_result;
  int m_baseWidth;
  QRect m_resultArea;
  std::vector<Control> m_controls;
};

}  // namespace

bool GangView::Wanted(int32_t hubCount) {
  // The same choice as the worker's (ui/vek_thread.h).
  return IsParallelUpdate() && hubCount >= 1 && IsLevelHub() == 0 &&
         dynamic_cast<CFlashInfo_USB*>(g_pDevice) != nullptr;
}

bool GangView::StationWanted(int32_t hubCount) {
  return IsContinuousStation() && hubCount >= 1 && IsLevelHub() == 0 &&
         dynamic_cast<CFlashInfo_USB*>(g_pDevice) != nullptr;
}

QString GangView::SlotLabel(size_t slot) const {
  const std::string place = slot < m_places.size() ? m_places[slot] : std::string();
  return QStringLiteral("%1: %2").arg(slot + 1).arg(place.empty() ? QStringLiteral("free")
                                                                  : QString::fromStdString(place));
}

namespace {

UnitCounts Sum(const UnitCounts& a, const UnitCounts& b) {
  return UnitCounts{a.passed + b.passed, a.failed + b.failed};
}

}  // namespace

void GangView::SetSlotPlaces(const std::vector<std::string>& places) {
  m_places = places;
  m_slots.resize(std::max(m_slots.size(), places.size()));
  m_slotBase.resize(m_slots.size());
  // A station counts from 0 at each start; the window counts since it
  // opened, so what the runs before counted is kept beside it.
  for (size_t n = 0; n < m_slots.size(); ++n) {
    m_slotBase[n] = Sum(m_slotBase[n], m_slots[n].slotCounts);
    m_slots[n].slotCounts = UnitCounts();
  }
  m_totalBase = Sum(m_totalBase, m_runTotals);
  m_runTotals = UnitCounts();
  for (size_t n = 0; n < places.size(); ++n) {
    m_slots[n].location = places[n];
    Render(n);
  }
}

void GangView::ShowSlot(size_t slot, const StationSlot& view, bool running) {
  if (m_slots.size() <= slot) m_slots.resize(slot + 1);
  if (m_slotBase.size() <= slot) m_slotBase.resize(slot + 1);
  const StationSlot before = m_slots[slot];
  m_slots[slot] = view;
  // The counters of the latest view are the run's latest.
  if (view.totalCounts.passed + view.totalCounts.failed >= m_runTotals.passed + m_runTotals.failed)
    m_runTotals = view.totalCounts;
  if (view.phase == SlotPhase::kFailed &&
      (before.phase != SlotPhase::kFailed || before.units != view.units)) {
    StationFailure failure;
    failure.slot = slot;
    failure.location = view.location;
    failure.serial = view.hub.serial;
    failure.code = view.hub.errorCode;
    m_failures.push_back(failure);
  }
  Render(slot);
  if (!running) return;
  uint32_t sum = 0;
  uint32_t busy = 0;
  for (const StationSlot& each : m_slots) {
    if (each.phase != SlotPhase::kUpdating) continue;
    sum += std::min<uint32_t>(each.hub.progress, 100);
    ++busy;
  }
  m_bar->setRange(0, 100);
  m_bar->setValue(busy == 0 ? 0 : static_cast<int>(sum / busy));
}

void GangView::Render(size_t slot) {
  const StationSlot& view = m_slots[slot];
  QString state;
  QColor colour;
  switch (view.phase) {
    case SlotPhase::kEmpty:
      state = QStringLiteral("empty");
      break;
    case SlotPhase::kUpdating:
      state = GangRows::StateText(view.hub);
      break;
    case SlotPhase::kPassed:
      state = QStringLiteral("PASS");
      colour = PassColour(m_rows);
      break;
    case SlotPhase::kAlreadyCurrent:
      state = QStringLiteral("PASS (runs the file already)");
      colour = PassColour(m_rows);
      break;
    case SlotPhase::kFailed:
      state = GangRows::StateText(view.hub);
      colour = FailColour(m_rows);
      break;
    case SlotPhase::kStopped:
      state = QStringLiteral("stopped");
      break;
  }
  const UnitCounts counts = Sum(m_slotBase[slot], view.slotCounts);
  const QString units =
      QStringLiteral("%1 passed, %2 failed").arg(counts.passed).arg(counts.failed);
  m_rows->ShowSlot(slot, SlotLabel(slot), view.phase == SlotPhase::kEmpty ? GangHub() : view.hub,
                   state, colour, units);
}

QString GangView::StationFailureLines() const {
  constexpr size_t kNamed = 3;
  QStringList lines;
  lines << StationSummary() + QLatin1Char('.');
  // The latest failures are the ones the operator still has at hand.
  const size_t from = m_failures.size() > kNamed ? m_failures.size() - kNamed : 0;
  for (size_t n = from; n < m_failures.size(); ++n) {
    const StationFailure& f = m_failures[n];
    lines << QStringLiteral("Slot %1 at %2: %3")
                 .arg(f.slot + 1)
                 .arg(QString::fromStdString(f.location))
                 .arg(QString::fromStdString(LoadStringTextOneLine(f.code)));
  }
  if (from > 0) lines << QStringLiteral("and %1 earlier.").arg(from);
  return lines.join(QLatin1Char('\n'));
}

QString GangView::StationSummary() const {
  size_t busy = 0;
  for (const StationSlot& each : m_slots) busy += each.phase == SlotPhase::kUpdating ? 1 : 0;
  const UnitCounts totals = Sum(m_totalBase, m_runTotals);
  QString text =
      QStringLiteral("Units: %1 passed, %2 failed").arg(totals.passed).arg(totals.failed);
  if (busy > 0)
    text += QStringLiteral("; %1 at work")
                .arg(busy == 1 ? QStringLiteral("1 slot") : QStringLiteral("%1 slots").arg(busy));
  return text;
}

GangView::GangView(QDialog* dialog, QProgressBar* bar, ResultPanel* result, bool station)
    : m_bar(bar), m_station(station) {
  const int margin = std::max(bar->geometry().left(), 0);
  // The Hub Info box tells of one hub: with a gang the rows do, so it goes
  // and what lies under it moves up into its place; the summary of the gang
  // goes to Update Info.
  int saved = 0;
  QGroupBox* hubBox = nullptr;
  for (QGroupBox* box : dialog->findChildren<QGroupBox*>(QString(), Qt::FindDirectChildrenOnly)) {
    if (box->title() == QLatin1String("Hub Info")) hubBox = box;
  }
  QWidget* hubText =
      dialog->findChild<QWidget*>(QStringLiteral("control%1").arg(dlgres::IDC_HUB_INFO));
  if (hubBox != nullptr && hubText != nullptr) {
    const int below = hubBox->geometry().bottom();
    int next = dialog->height();
    for (QWidget* child : dialog->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
      if (child->geometry().top() > below) next = std::min(next, child->geometry().top());
    }
    saved = next - hubBox->geometry().top();
    hubBox->hide();
    hubText->hide();
    for (QWidget* child : dialog->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
      if (child->geometry().top() > below) child->move(child->x(), child->y() - saved);
    }
    result->MoveUp(saved);
  }
  const int top = dialog->height() - saved;
  m_rows = new GangRows(dialog, station);
  m_rows->hide();
  const QSize wanted(std::max(dialog->width(), m_rows->WidthWanted() + 2 * margin),
                     top + m_rows->HeightFor(GangRows::kRowsShown) + margin);
  // Never beyond the screen: fewer rows show, the others scroll. Room is
  // left for the window's frame, which is known only once it is shown.
  const QRect screen = dialog->screen() != nullptr ? dialog->screen()->availableGeometry()
                                                   : QRect(0, 0, wanted.width(), wanted.height());
  constexpr int kFrameRoom = 48;
  const QSize room(std::max(screen.width() - kFrameRoom / 2, 1),
                   std::max(screen.height() - kFrameRoom, 1));
  dialog->setMinimumSize(std::min(dialog->width(), room.width()),
                         std::min(top + m_rows->HeightFor(1) + margin, room.height()));
  dialog->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
  // Made at the template's width, before the window grows.
  new StretchWithWindow(dialog, result, m_rows);
  dialog->resize(wanted.boundedTo(room).expandedTo(dialog->minimumSize()));
  m_rows->FollowWindow(top, margin);
  m_rows->show();
}

void GangView::Show(size_t hub, const GangHub& view, bool running) {
  if (m_hubs.size() <= hub) m_hubs.resize(hub + 1);
  m_hubs[hub] = view;
  m_rows->Show(hub, view, PassColour(m_rows), FailColour(m_rows));
  if (running) ShowOverall();
}

void GangView::ShowOverall() {
  if (m_hubs.empty()) return;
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

QString GangView::FailedHubsLines() const {
  constexpr int kNamed = 3;
  QStringList lines;
  int unnamed = 0;
  for (const GangHub& h : m_hubs) {
    if (h.state != GangHubState::kFailed) continue;
    if (lines.size() == kNamed) {
      ++unnamed;
      continue;
    }
    QString line = QStringLiteral("Hub at %1").arg(QString::fromStdString(h.location));
    if (h.step != 0) line += QStringLiteral(", while ") + StepText(h.step);
    line += QStringLiteral(": ") + QString::fromStdString(h.errorText);
    lines << line;
  }
  if (unnamed > 0) lines << QStringLiteral("and %1 more.").arg(HubsText(unnamed));
  return lines.join(QLatin1Char('\n'));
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
