/*
 * Shows the progress of several hubs as a scrolling table of rows under a header that stays put.
 * Show and ShowSlot are the two ways in: each first makes sure the row exists, then hands the
 * shared cells to ShowRow, which fills them and colours the state text. Header and rows are two
 * separate grids, and they line up only because both take their widths from ColumnWidth and their
 * heights from RowHeight. FollowWindow ties the table to its parent's size through an event
 * filter, and WidthWanted and HeightFor work out the room it needs from the same measures.
 */
#include "ui/gang_rows.h"

#include <QEvent>
#include <QFontMetrics>
#include <QGridLayout>
#include <QLabel>
#include <QProgressBar>
#include <QScrollBar>

#include <algorithm>

namespace {

constexpr int kMargin = 4;
constexpr int kSpacing = 2;
// Room above and below the text of a row, so that the bars do not touch.
constexpr int kRowPadding = 6;

// The values are grid columns and also index the header texts. The order matters: kUnits stands
// last so that loops can leave it out by ending at kState, and AddLabel fixes the width of
// whatever comes before kProgress.
enum Column { kLocation, kSerial, kFirmware, kProgress, kState, kUnits };

// Empty until the old version is known. With only the old one, say 1.0, the arrow already stands
// after it; once the new one is known, the text becomes "1.0 → 1.1".
QString Firmware(const GangHub& view) {
  if (view.firmwareBefore.empty()) return QString();
  QString text = QString::fromStdString(view.firmwareBefore) + QStringLiteral(" \u2192");
  if (!view.firmwareAfter.empty())
    text += QLatin1Char(' ') + QString::fromStdString(view.firmwareAfter);
  return text;
}

}  // namespace

GangRows::GangRows(QWidget* parent, bool station) : QScrollArea(parent), m_station(station) {
  setObjectName(QStringLiteral("gangRows"));
  // The content follows the viewport's width, which gives the state column its stretch.
  setWidgetResizable(true);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  // The rows stand on the window's own background, the one their green and
  // red were made readable on.
  viewport()->setBackgroundRole(QPalette::Window);
  m_content = new QWidget(this);
  m_content->setAutoFillBackground(false);
  m_grid = new QGridLayout(m_content);
  SetUpColumns(m_grid);
  // The header sits above the scrolled rows, so that it stays in sight when
  // they scroll.
  m_header = new QWidget(this);
  m_header->setObjectName(QStringLiteral("gangHeader"));
  auto* headerGrid = new QGridLayout(m_header);
  SetUpColumns(headerGrid);
  headerGrid->setContentsMargins(kMargin, kMargin, kMargin, 0);
  const QString headers[] = {m_station ? QStringLiteral("Slot") : QStringLiteral("Location"),
                             QStringLiteral("Serial"),
                             QStringLiteral("Firmware"),
                             QStringLiteral("Progress"),
                             QStringLiteral("State"),
                             QStringLiteral("Units")};
  for (int column = 0; column <= (m_station ? kUnits : kState); ++column) {
    QLabel* header = AddLabel(m_header, headerGrid, 0, column, headers[column]);
    QFont bold = header->font();
    bold.setBold(true);
    header->setFont(bold);
  }
  // Keeps a strip free above the viewport for the header; PlaceHeader gives the header this same
  // height, so the two must change together.
  setViewportMargins(0, kMargin + RowHeight(), 0, 0);
  m_grid->setContentsMargins(kMargin, kSpacing, kMargin, kMargin);
  // The content needs its layout before it is handed to the scroll area, or Qt would not show it.
  setWidget(m_content);
  PlaceHeader();
}

// Used for both grids, so that header and rows get the same column widths and gaps.
void GangRows::SetUpColumns(QGridLayout* grid) const {
  grid->setHorizontalSpacing(3 * kSpacing);
  grid->setVerticalSpacing(kSpacing);
  grid->setAlignment(Qt::AlignTop);
  for (int column : {kLocation, kSerial, kFirmware, kProgress, kState})
    grid->setColumnMinimumWidth(column, ColumnWidth(column));
  if (m_station) grid->setColumnMinimumWidth(kUnits, ColumnWidth(kUnits));
  // Only the state takes what the window gives beyond that: its texts are
  // the long ones.
  grid->setColumnStretch(kState, 1);
}

// The samples set the width, not the texts really shown. The header is measured in bold because it
// is drawn in bold.
int GangRows::ColumnWidth(int column) const {
  const QFontMetrics metrics(font());
  QFont bold = font();
  bold.setBold(true);
  const QFontMetrics boldMetrics(bold);
  // The widest text a column usually holds, or its header.
  auto widest = [&](const QString& sample, const QString& header) {
    return std::max(metrics.horizontalAdvance(sample), boldMetrics.horizontalAdvance(header));
  };
  switch (column) {
    case kLocation:
      return m_station ? widest(QStringLiteral("16: 10-4.4.4.4"), QStringLiteral("Slot"))
                       : widest(QStringLiteral("10-4.4.4.4"), QStringLiteral("Location"));
    case kUnits:
      return widest(QStringLiteral("9999 passed, 999 failed"), QStringLiteral("Units"));
    case kSerial:
      return widest(QStringLiteral("0000000000000"), QStringLiteral("Serial"));
    case kFirmware:
      return widest(QStringLiteral("ROM code \u2192 ROM code"), QStringLiteral("Firmware"));
    case kProgress:
      return widest(QStringLiteral("0000000000000"), QStringLiteral("Progress"));
    default:
      return widest(QStringLiteral("After Download, ReCheck Fw Info Fail!"),
                    QStringLiteral("State"));
  }
}

// Counts the vertical scroll bar even while it is hidden, so that its appearance does not squeeze
// the columns. Only columns after the first add a gap: five columns have four gaps of 6 pixels, 24
// in all.
int GangRows::WidthWanted() const {
  int width = 2 * frameWidth() + 2 * kMargin + verticalScrollBar()->sizeHint().width();
  for (int column = kLocation; column <= (m_station ? kUnits : kState); ++column)
    width += ColumnWidth(column) + (column > kLocation ? 3 * kSpacing : 0);
  return width;
}

// The side margin also serves as the bottom margin. In a parent of 800 by 600, a top of 100 and a
// side of 10 give a table of 780 by 490.
void GangRows::FollowWindow(int top, int side) {
  m_top = top;
  m_side = side;
  if (parentWidget() != nullptr) {
    parentWidget()->installEventFilter(this);
    setGeometry(side, top, parentWidget()->width() - 2 * side,
                parentWidget()->height() - top - side);
  }
}

bool GangRows::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parentWidget() && event->type() == QEvent::Resize && m_top >= 0) {
    const QWidget* window = parentWidget();
    setGeometry(m_side, m_top, window->width() - 2 * m_side, window->height() - m_top - m_side);
  }
  // The base class gets the event in every case: it relies on this filter for its own content
  // widget, and its answer lets the parent still handle its resize.
  return QScrollArea::eventFilter(watched, event);
}

// Also runs when the viewport alone changes size, as when the scroll bar appears, so the header
// narrows along with the rows.
void GangRows::resizeEvent(QResizeEvent* event) {
  QScrollArea::resizeEvent(event);
  PlaceHeader();
}

void GangRows::PlaceHeader() {
  // Over the rows' own width: it narrows with them when the scroll bar shows.
  m_header->setGeometry(frameWidth(), frameWidth(), viewport()->width(), kMargin + RowHeight());
}

QLabel* GangRows::AddLabel(QWidget* owner, QGridLayout* grid, int row, int column,
                           const QString& text) {
  auto* label = new QLabel(text, owner);
  // Texts from outside appear as they are, even if they contain markup characters.
  label->setTextFormat(Qt::PlainText);
  label->setFixedHeight(RowHeight());
  label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  // The first columns keep their width whatever they hold, so that the rows
  // line up with the header.
  if (column < kProgress || column == kUnits) label->setFixedWidth(ColumnWidth(column));
  grid->addWidget(label, row, column);
  return label;
}

int GangRows::RowHeight() const {
  return QFontMetrics(font()).height() + kRowPadding;
}

// With rows 21 pixels high and a frame of 1, four rows need 2 + 8 + 2 + 105 + 8 = 125 pixels.
int GangRows::HeightFor(int rows) const {
  // The header counts as a row.
  return 2 * frameWidth() + 2 * kMargin + kSpacing + (rows + 1) * RowHeight() + rows * kSpacing;
}

QString GangRows::StateText(const GangHub& view) {
  switch (view.state) {
    case GangHubState::kWaiting:
      return QStringLiteral("waiting");
    case GangHubState::kRomCode:
      return QStringLiteral("ROM code");
    case GangHubState::kReading:
      return QStringLiteral("reading");
    case GangHubState::kErasing:
      return QStringLiteral("erasing");
    case GangHubState::kWriting:
      return QStringLiteral("writing");
    case GangHubState::kVerifying:
      return QStringLiteral("verifying");
    case GangHubState::kPass:
      return QStringLiteral("PASS");
    case GangHubState::kStopped:
      return QStringLiteral("stopped");
    case GangHubState::kRemoved:
      return QStringLiteral("removed");
    case GangHubState::kFailed:
      // A failure without a text shows its number, for instance "error 7".
      return view.errorText.empty() ? QStringLiteral("error %1").arg(view.errorCode)
                                    : QString::fromStdString(view.errorText);
  }
  return QString();
}

// The index is the grid line, so gaps are filled: asking for hub 3 on an empty table creates rows
// 0 to 3, the first three blank. Existing rows are left alone.
void GangRows::AddRowsUpTo(size_t hub) {
  while (m_rows.size() <= hub) {
    const int line = static_cast<int>(m_rows.size());
    Row row;
    row.location = AddLabel(m_content, m_grid, line, kLocation, QString());
    row.serial = AddLabel(m_content, m_grid, line, kSerial, QString());
    row.firmware = AddLabel(m_content, m_grid, line, kFirmware, QString());
    row.progress = new QProgressBar(m_content);
    row.progress->setRange(0, 100);
    row.progress->setValue(0);
    row.progress->setTextVisible(false);
    row.progress->setFixedHeight(RowHeight() - kRowPadding);
    // As wide as the header's column, whatever the style would like.
    row.progress->setFixedWidth(ColumnWidth(kProgress));
    m_grid->addWidget(row.progress, line, kProgress, Qt::AlignVCenter);
    row.state = AddLabel(m_content, m_grid, line, kState, QString());
    // A long failure text is cut at the window's edge; the whole of it is
    // the tooltip.
    row.state->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    if (m_station) row.units = AddLabel(m_content, m_grid, line, kUnits, QString());
    m_rows.push_back(row);
  }
}

void GangRows::Show(size_t hub, const GangHub& view, const QColor& pass, const QColor& fail) {
  AddRowsUpTo(hub);
  m_rows[hub].location->setText(QString::fromStdString(view.location));
  // Stays invalid for states other than pass and failure, which ShowRow takes as the normal text
  // colour.
  QColor colour;
  if (view.state == GangHubState::kPass) colour = pass;
  if (view.state == GangHubState::kFailed) colour = fail;
  ShowRow(hub, view, StateText(view), colour);
}

// Here the caller chooses label, state text and colour; the view supplies only serial, firmware
// and progress. The units are dropped when the table has no such column.
void GangRows::ShowSlot(size_t slot, const QString& label, const GangHub& view,
                        const QString& state, const QColor& colour, const QString& units) {
  AddRowsUpTo(slot);
  const Row& row = m_rows[slot];
  row.location->setText(label);
  if (row.units != nullptr) row.units->setText(units);
  ShowRow(slot, view, state, colour);
}

// The row must already exist.
void GangRows::ShowRow(size_t hub, const GangHub& view, const QString& state,
                       const QColor& colour) {
  const Row& row = m_rows[hub];
  row.serial->setText(QString::fromStdString(view.serial));
  row.firmware->setText(Firmware(view));
  // QProgressBar ignores a value outside its range and would keep the old one, so 130 is shown as
  // 100. The limit is applied before the cast, so a huge value cannot turn negative.
  row.progress->setValue(static_cast<int>(std::min<uint32_t>(view.progress, 100)));
  row.state->setText(state);
  row.state->setToolTip(state);
  QPalette palette = row.state->palette();
  // Set on every call, so that a row that was green or red returns to normal. The normal colour
  // comes from the content widget, since the label's own palette still holds the last one.
  palette.setColor(QPalette::WindowText,
                   colour.isValid() ? colour : m_content->palette().color(QPalette::WindowText));
  row.state->setPalette(palette);
}
