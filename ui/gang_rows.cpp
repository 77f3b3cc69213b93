#include "ui/gang_rows.h"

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

enum Column { kLocation, kSerial, kFirmware, kProgress, kState };

QString Firmware(const GangHub& view) {
  if (view.firmwareBefore.empty()) return QString();
  QString text = QString::fromStdString(view.firmwareBefore) + QStringLiteral(" \u2192");
  if (!view.firmwareAfter.empty())
    text += QLatin1Char(' ') + QString::fromStdString(view.firmwareAfter);
  return text;
}

}  // namespace

GangRows::GangRows(QWidget* parent) : QScrollArea(parent) {
  setObjectName(QStringLiteral("gangRows"));
  setWidgetResizable(true);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  // The rows stand on the window's own background, the one their green and
  // red were made readable on.
  viewport()->setBackgroundRole(QPalette::Window);
  m_content = new QWidget(this);
  m_content->setAutoFillBackground(false);
  m_grid = new QGridLayout(m_content);
  m_grid->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
  m_grid->setHorizontalSpacing(3 * kSpacing);
  m_grid->setVerticalSpacing(kSpacing);
  m_grid->setAlignment(Qt::AlignTop);
  const QString headers[] = {QStringLiteral("Location"), QStringLiteral("Serial"),
                             QStringLiteral("Firmware"), QStringLiteral("Progress"),
                             QStringLiteral("State")};
  for (int column = 0; column < 5; ++column) {
    QLabel* header = AddLabel(0, column, headers[column]);
    QFont bold = header->font();
    bold.setBold(true);
    header->setFont(bold);
  }
  m_grid->setColumnStretch(kProgress, 2);
  m_grid->setColumnStretch(kState, 3);
  setWidget(m_content);
}

QLabel* GangRows::AddLabel(int row, int column, const QString& text) {
  auto* label = new QLabel(text, m_content);
  label->setTextFormat(Qt::PlainText);
  label->setFixedHeight(RowHeight());
  label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  m_grid->addWidget(label, row, column);
  return label;
}

int GangRows::RowHeight() const {
  return QFontMetrics(font()).height() + kRowPadding;
}

int GangRows::HeightFor(int rows) const {
  // The header counts as a row.
  return 2 * frameWidth() + 2 * kMargin + (rows + 1) * RowHeight() + rows * kSpacing;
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
      return view.errorText.empty() ? QStringLiteral("error %1").arg(view.errorCode)
                                    : QString::fromStdString(view.errorText);
  }
  return QString();
}

void GangRows::Show(size_t hub, const GangHub& view, const QColor& pass, const QColor& fail) {
  while (m_rows.size() <= hub) {
    const int line = static_cast<int>(m_rows.size()) + 1;
    Row row;
    row.location = AddLabel(line, kLocation, QString());
    row.serial = AddLabel(line, kSerial, QString());
    row.firmware = AddLabel(line, kFirmware, QString());
    row.progress = new QProgressBar(m_content);
    row.progress->setRange(0, 100);
    row.progress->setValue(0);
    row.progress->setTextVisible(false);
    row.progress->setFixedHeight(RowHeight() - kRowPadding);
    m_grid->addWidget(row.progress, line, kProgress, Qt::AlignVCenter);
    row.state = AddLabel(line, kState, QString());
    // A long failure text is cut at the window's edge; the whole of it is
    // the tooltip.
    row.state->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    m_rows.push_back(row);
  }
  const Row& row = m_rows[hub];
  row.location->setText(QString::fromStdString(view.location));
  row.serial->setText(QString::fromStdString(view.serial));
  row.firmware->setText(Firmware(view));
  row.progress->setValue(static_cast<int>(std::min<uint32_t>(view.progress, 100)));
  const QString state = StateText(view);
  row.state->setText(state);
  row.state->setToolTip(state);
  QPalette palette = row.state->palette();
  QColor colour = m_content->palette().color(QPalette::WindowText);
  if (view.state == GangHubState::kPass) colour = pass;
  if (view.state == GangHubState::kFailed) colour = fail;
  palette.setColor(QPalette::WindowText, colour);
  row.state->setPalette(palette);
}
