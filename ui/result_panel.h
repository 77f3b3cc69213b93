// The Result box of the patch-package dialog: the verdict (PASS, a failure's
// text, "Stopped") in a large bold font that shrinks until it fits whatever
// the desktop's font, the lines of context under it, and the colours of a
// pass and a failure, kept readable on the box's background. Also what the
// context lines of a failure say. Lives on the window's thread.
#pragma once

#include <QColor>
#include <QFont>
#include <QRect>
#include <QString>
#include <QStringList>

#include <cstdint>

class QLabel;
class QWidget;

// What the operator reads for a step of the update (hubaccess/notify.h).
QString StepText(uint32_t step);

// The readable green and red of a result, on the background of `widget`.
QColor PassColour(const QWidget* widget);
QColor FailColour(const QWidget* widget);

enum class Verdict {
  kNone,  // nothing has passed or failed: the ordinary text colour
  kPass,
  kFail,
};

class ResultPanel {
 public:
  // `result` is the template's Result control; the context shares its place
  // and takes what it needs of the bottom.
  ResultPanel(QWidget* dialog, QLabel* result);

  // The verdict's font: bold, at most 24 pixels, on the dialog's own font.
  void SetUpFont();
  // Shows `verdict` (CR LF as one line break) in the colour of `kind`, with
  // `context` under it (none when empty).
  void Show(const QString& verdict, const QString& context, Verdict kind);

  // The window's controls moved up by `pixels`: the box goes with them.
  void MoveUp(int pixels);
  // The place of the box's texts, and a new one (the window was resized).
  QRect area() const { return m_area; }
  void SetArea(const QRect& area);

  QLabel* verdictLabel() const { return m_result; }
  QLabel* contextLabel() const { return m_context; }

 private:
  void LayOut();
  void ApplyColour(Verdict kind);

  QWidget* m_dialog;
  QLabel* m_result;
  QLabel* m_context;
  QRect m_area;
  QFont m_font;
};

// What the lines under a failure's text tell, as the dialog knows it.
struct FailureFacts {
  bool running = false;            // an update was running when it failed
  bool stoppedByOperator = false;  // Cancel was pressed during it
  QString currentHub;              // "Hub 2 of 3 at 1-1.2", or empty
  uint32_t step = 0;               // the step it was at, 0 for none
  QString note;                    // the worker's last line
  bool hubCountFailed = false;     // the failure is the hub count's
  int32_t hubsExpected = 0;
  int32_t hubsFound = 0;
  QStringList unopenableHubs;  // a line for each hub met that cannot be opened
  bool fileNotFound = false;   // the failure is the firmware file's
  QString fileLookup;          // where it was looked for
  QString gangLine;            // how many hubs of a gang failed, when any did
};

// The context lines of a failure: stopped by the operator, the hub and the
// step, what the worker said, what the dialog itself looked for.
QString FailureContext(const FailureFacts& facts);

// "1 hub", "3 hubs".
QString HubsText(int32_t count);
