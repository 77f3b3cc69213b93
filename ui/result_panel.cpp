#include "ui/result_panel.h"

#include <QFontInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QPalette>
#include <QStringList>
#include <QWidget>

#include <algorithm>
#include <climits>

#include "hubaccess/notify.h"
#include "ui/readable_colour.h"

namespace {

constexpr int kResultPixels = 24;
// Below this the result would no longer be read at a glance; the Result box
// holds the longest texts well above it.
constexpr int kSmallestResultPixels = 9;
// WCAG's figure for normal text; large text needs 3.
constexpr double kResultContrast = 4.5;

const QColor kPassGreen(0, 255, 0);
const QColor kFailRed(255, 0, 0);

// The largest pixel size, from `largest` down, at which `text` wrapped to the
// width of `area` fits into it.
int FittingPixels(QFont font, const QString& text, const QRect& area, int largest, int smallest) {
  int pixels = largest;
  // The loop ends at `smallest` without measuring it, so that size is returned even when the text
  // does not fit.
  for (; pixels > smallest; --pixels) {
    font.setPixelSize(pixels);
    const QRect needed =
        QFontMetrics(font).boundingRect(QRect(0, 0, area.width(), INT_MAX / 2),
                                        Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, text);
    // Wrapping breaks between words, so a single long word can still be wider than the area; the
    // width test catches that.
    if (needed.height() <= area.height() && needed.width() <= area.width()) break;
  }
  return pixels;
}

// A static control shows CR LF as one line break.
QString ForDisplay(const QString& text) {
  QString shown = text;
  shown.remove(QLatin1Char('\r'));
  return shown;
}

}  // namespace

QString StepText(uint32_t step) {
  switch (step) {
    case kStepCheck:
      return QStringLiteral("checking the hub's firmware");
    case kStepRomCode:
      return QStringLiteral("restarting the hub into ROM code");
    case kStepPrepare:
      return QStringLiteral("reading the flash");
    case kStepErase:
      return QStringLiteral("erasing the flash");
    case kStepWrite:
      return QStringLiteral("writing the flash");
    case kStepVerify:
      return QStringLiteral("verifying the flash");
    case kStepTag:
      return QStringLiteral("writing the firmware tag");
    case kStepRestart:
      return QStringLiteral("restarting the hub into the new firmware");
    case kStepRecheck:
      return QStringLiteral("checking the updated hub");
    default:
      return QString();
  }
}

QColor PassColour(const QWidget* widget) {
  return ReadableOn(kPassGreen, widget->palette().color(QPalette::Window), kResultContrast);
}

QColor FailColour(const QWidget* widget) {
  return ReadableOn(kFailRed, widget->palette().color(QPalette::Window), kResultContrast);
}

// The label's geometry is saved here because the layout later shrinks the label; starting from the
// current geometry would lose height with every context shown.
ResultPanel::ResultPanel(QWidget* dialog, QLabel* result)
    : m_dialog(dialog), m_result(result), m_area(result->geometry()) {
  m_context = new QLabel(dialog);
  m_context->setObjectName(QStringLiteral("resultDetail"));
  m_context->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  m_context->setWordWrap(true);
  // Plain text keeps angle brackets or ampersands in a message from being read as markup.
  m_context->setTextFormat(Qt::PlainText);
  m_context->hide();
}

// Must run before the first Show: the layout takes the verdict's family and weight from `m_font`.
void ResultPanel::SetUpFont() {
  m_font = m_result->font();
  m_font.setPixelSize(kResultPixels);
  m_font.setWeight(QFont::Bold);
  m_result->setFont(m_font);
}

void ResultPanel::Show(const QString& verdict, const QString& context, Verdict kind) {
  m_result->setText(ForDisplay(verdict));
  m_context->setText(context);
  // The layout measures the texts held by the labels, so both must be set first.
  LayOut();
  ApplyColour(kind);
}

void ResultPanel::MoveUp(int pixels) {
  m_area.translate(0, -pixels);
  LayOut();
}

void ResultPanel::SetArea(const QRect& area) {
  m_area = area;
  LayOut();
}

void ResultPanel::LayOut() {
  QRect area = m_area;
  const QString context = m_context->text();
  if (context.isEmpty()) {
    m_context->hide();
  } else {
    // The context keeps the window's own font, whatever room the box has: it
    // takes what it needs of the bottom, at most all but one line of the
    // verdict, and a text longer than that is cut, never made unreadable.
    const QFont small = m_dialog->font();
    m_context->setFont(small);
    QFont verdictLine = m_font;
    verdictLine.setPixelSize(kSmallestResultPixels);
    const int room = std::max(area.height() - QFontMetrics(verdictLine).height(), 0);
    const int needed = QFontMetrics(small)
                           .boundingRect(QRect(0, 0, area.width(), INT_MAX / 2),
                                         Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, context)
                           .height();
    // The verdict keeps half when the context can do with it.
    const int height = std::min(needed, needed <= area.height() / 2 ? area.height() / 2 : room);
    const QRect below(area.left(), area.bottom() + 1 - height, area.width(), height);
    m_context->setGeometry(below);
    m_context->show();
    area.setBottom(below.top() - 1);
  }
  m_result->setGeometry(area);
  QFont fitted = m_font;
  fitted.setPixelSize(
      FittingPixels(fitted, m_result->text(), area, kResultPixels, kSmallestResultPixels));
  m_result->setFont(fitted);
}

void ResultPanel::ApplyColour(Verdict kind) {
  QPalette palette = m_result->palette();
  // Starting from the dialog's text colour clears the green or red of an earlier result when the
  // kind is kNone.
  QColor colour = m_dialog->palette().color(QPalette::WindowText);
  if (kind == Verdict::kPass) colour = PassColour(m_result);
  if (kind == Verdict::kFail) colour = FailColour(m_result);
  palette.setColor(QPalette::WindowText, colour);
  m_result->setPalette(palette);
}

QString HubsText(int32_t count) {
  return QStringLiteral("%1 hub%2").arg(count).arg(count == 1 ? "" : "s");
}

QString FailureContext(const FailureFacts& facts) {
  QStringList lines;
  if (facts.running) {
    if (facts.stoppedByOperator) lines << QStringLiteral("The update was stopped by the operator.");
    if (!facts.currentHub.isEmpty()) {
      lines << facts.currentHub +
                   (facts.step != 0 ? QStringLiteral(", while ") + StepText(facts.step)
                                    : QString()) +
                   QLatin1Char('.');
    }
  }
  if (!facts.note.isEmpty()) lines << facts.note;
  if (facts.hubCountFailed) {
    QString count = QStringLiteral("Expected %1, found %2")
                        .arg(HubsText(facts.hubsExpected))
                        .arg(facts.hubsFound);
    // A hub that is there but cannot be had is no missing hub.
    if (!facts.unopenableHubs.isEmpty()) {
      count +=
          QStringLiteral(" that can be opened and %1 that cannot").arg(facts.unopenableHubs.size());
    }
    lines << count + QLatin1Char('.');
    for (const QString& hub : facts.unopenableHubs) {
      if (hub != facts.note) lines << hub;
    }
  }
  if (facts.fileNotFound) lines << facts.fileLookup;
  if (!facts.gangLine.isEmpty()) lines << facts.gangLine;
  return lines.join(QLatin1Char('\n'));
}
