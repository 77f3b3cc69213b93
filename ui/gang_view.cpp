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

// The template's group box with this title; null when there is none.
QGroupBox* BoxTitled(QDialog* dialog, const char* title) {
  for (QGroupBox* box : dialog->findChildren<QGroupBox*>(QString(), Qt::FindDirectChildrenOnly)) {
    if (box->title() == QLatin1String(title)) return box;
  }
  return nullptr;
}

// Moves every control of the window that starts below `below` up by `pixels`.
void MoveUpWhatLiesBelow(QDialog* dialog, int below, int pixels) {
  for (QWidget* child : dialog->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
    if (child->geometry().top() > below) child->move(child->x(), child->y() - pixels);
  }
}

// Makes the Result box up to `excess` pixels lower, as far as it still holds
// a verdict line and three lines of context in the window's font, and moves
// what lies under it up by as much. Returns how much it gave.
int ShrinkResultBox(QDialog* dialog, ResultPanel* result, int excess) {
  QGroupBox* box = BoxTitled(dialog, "Result");
  if (box == nullptr) return 0;
  const QFontMetrics metrics(dialog->font());
  const int least = result->area().top() - box->geometry().top() + 4 * metrics.lineSpacing() +
                    (box->geometry().bottom() - result->area().bottom());
  const int given = std::min(excess, box->height() - least);
  if (given <= 0) return 0;
  MoveUpWhatLiesBelow(dialog, box->geometry().bottom(), given);
  box->resize(box->width(), box->height() - given);
  QRect area = result->area();
  area.setHeight(area.height() - given);
  result->SetArea(area);
  return given;
}

// Then the Update Info box: its text keeps two lines, the Update button stays
// under it.
int ShrinkUpdateInfoBox(QDialog* dialog, int excess) {
  QGroupBox* box = BoxTitled(dialog, "Update Info");
  QWidget* text =
      dialog->findChild<QWidget*>(QStringLiteral("control%1").arg(dlgres::IDC_UPDATE_INFO));
  QWidget* button =
      dialog->findChild<QWidget*>(QStringLiteral("control%1").arg(dlgres::IDC_UPDATE));
  if (box == nullptr || text == nullptr || button == nullptr) return 0;
  const int given =
      std::min(excess, text->height() - 2 * QFontMetrics(dialog->font()).lineSpacing());
  if (given <= 0) return 0;
  MoveUpWhatLiesBelow(dialog, box->geometry().bottom(), given);
  box->resize(box->width(), box->height() - given);
  text->resize(text->width(), text->height() - given);
  button->move(button->x(), button->y() - given);
  return given;
}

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

uint64_t Ended(const UnitCounts& counts) {
  return counts.passed + counts.failed + counts.stopped;
}

QString CountsText(const UnitCounts& counts) {
  QString text = QStringLiteral("%1 passed, %2 failed").arg(counts.passed).arg(counts.failed);
  if (counts.stopped > 0) text += QStringLiteral(", %1 stopped").arg(counts.stopped);
  return text;
}

}  // namespace

void GangView::SetSlotPlaces(const std::vector<std::string>& places) {
  m_places = places;
  m_slots.resize(std::max(m_slots.size(), places.size()));
  for (size_t n = 0; n < places.size(); ++n) {
    if (m_slots[n].location != places[n]) {
      // Another socket: nothing of the one before is shown for it.
      const UnitCounts counts = m_slots[n].slotCounts;
      m_slots[n] = StationSlot();
      m_slots[n].slotCounts = counts;
      m_slots[n].location = places[n];
    }
    Render(n);
  }
}

bool GangView::ShowSlot(size_t slot, const StationSlot& view, bool running) {
  if (m_slots.size() <= slot) m_slots.resize(slot + 1);
  if (m_places.size() <= slot) m_places.resize(slot + 1);
  // A slot given a socket while the station runs says so with its view.
  const bool placed = !view.location.empty() && m_places[slot] != view.location;
  if (placed) m_places[slot] = view.location;
  m_slots[slot] = view;
  // Views of different slots may come in another order than the station
  // counted them: the counts of the furthest one are the latest.
  if (Ended(view.totalCounts) >= Ended(m_totals)) m_totals = view.totalCounts;
  Render(slot);
  if (!running) return placed;
  uint32_t sum = 0;
  uint32_t busy = 0;
  for (const StationSlot& each : m_slots) {
    if (each.phase != SlotPhase::kUpdating) continue;
    sum += std::min<uint32_t>(each.hub.progress, 100);
    ++busy;
  }
  m_bar->setRange(0, 100);
  m_bar->setValue(busy == 0 ? 0 : static_cast<int>(sum / busy));
  return placed;
}

void GangView::ShowRunEnded(const RunSummary& summary) {
  m_summary = summary;
  if (summary.station) m_totals = summary.counts;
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
  const QString units = CountsText(view.slotCounts);
  m_rows->ShowSlot(slot, SlotLabel(slot), view.phase == SlotPhase::kEmpty ? GangHub() : view.hub,
                   state, colour, units);
}

QString GangView::StationFailureLines() const {
  constexpr size_t kNamed = 3;
  QStringList lines;
  lines << StationSummary() + QLatin1Char('.');
  // The latest failures are the ones the operator still has at hand.
  const std::vector<UnitFailure>& failures = m_summary.failures;
  const size_t from = failures.size() > kNamed ? failures.size() - kNamed : 0;
  for (size_t n = from; n < failures.size(); ++n) {
    const UnitFailure& f = failures[n];
    lines << QStringLiteral("Slot %1 at %2: %3")
                 .arg(f.slot + 1)
                 .arg(QString::fromStdString(f.location))
                 .arg(QString::fromStdString(UnitFailureText(f)));
  }
  if (from > 0) lines << QStringLiteral("and %1 earlier.").arg(from);
  return lines.join(QLatin1Char('\n'));
}

QString GangView::StationSummary() const {
  size_t busy = 0;
  for (const StationSlot& each : m_slots) busy += each.phase == SlotPhase::kUpdating ? 1 : 0;
  QString text = QStringLiteral("Units: ") + CountsText(m_totals);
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
  QGroupBox* hubBox = BoxTitled(dialog, "Hub Info");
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
    MoveUpWhatLiesBelow(dialog, below, saved);
    result->MoveUp(saved);
  }
  int top = dialog->height() - saved;
  m_rows = new GangRows(dialog, station);
  m_rows->hide();
  QSize wanted(std::max(dialog->width(), m_rows->WidthWanted() + 2 * margin),
               top + m_rows->HeightFor(GangRows::kRowsShown) + margin);
  // Never beyond the screen: fewer rows show, the others scroll. Room is
  // left for the window's frame, which is known only once it is shown.
  const QRect screen = dialog->screen() != nullptr ? dialog->screen()->availableGeometry()
                                                   : QRect(0, 0, wanted.width(), wanted.height());
  constexpr int kFrameRoom = 48;
  const QSize room(std::max(screen.width() - kFrameRoom / 2, 1),
                   std::max(screen.height() - kFrameRoom, 1));
  // On a small screen or with a large font the Result box gives way first:
  // the rows are what the operator of a station watches.
  if (wanted.height() > room.height()) {
    const int given = ShrinkResultBox(dialog, result, wanted.height() - room.height());
    top -= given;
    wanted.setHeight(wanted.height() - given);
  }
  if (wanted.height() > room.height()) {
    const int given = ShrinkUpdateInfoBox(dialog, wanted.height() - room.height());
    result->MoveUp(given);
    top -= given;
    wanted.setHeight(wanted.height() - given);
  }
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
  uint32_t sum = 0;
  uint32_t shown = 0;
  for (const GangHub& each : m_hubs) {
    // A board taken out after its run is no longer part of the gang's work.
    if (each.state == GangHubState::kRemoved) continue;
    sum += std::min<uint32_t>(each.progress, 100);
    ++shown;
  }
  if (shown == 0) return;
  m_bar->setRange(0, 100);
  m_bar->setValue(static_cast<int>(sum / shown));
}

size_t GangView::FailedCount() const {
  return SummarizeGang(m_hubs).failures.size();
}

bool GangView::OnlyStopped() const {
  const RunSummary summary = SummarizeGang(m_hubs);
  return !summary.failures.empty() && summary.counts.failed == 0;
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
  const GangCounts counts = CountGang(m_hubs);
  QStringList parts;
  if (counts.passed > 0) parts << QStringLiteral("%1 passed").arg(counts.passed);
  if (counts.failed > 0) parts << QStringLiteral("%1 failed").arg(counts.failed);
  if (counts.stopped > 0) parts << QStringLiteral("%1 stopped").arg(counts.stopped);
  if (counts.busy > 0) parts << QStringLiteral("%1 in progress").arg(counts.busy);
  if (counts.removed > 0) parts << QStringLiteral("%1 removed").arg(counts.removed);
  return HubsText(static_cast<int32_t>(m_hubs.size())) + QStringLiteral(": ") +
         parts.join(QStringLiteral(", "));
}
