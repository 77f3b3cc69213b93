#include "ui/run_dialog.h"

#include <QApplication>
#include <QGuiApplication>
#include <QLocale>
#include <QSocketNotifier>

#include <cstdlib>
#include <memory>
#include <string>

#include "hubaccess/notify.h"
#include "platform/child_probe.h"
#include "platform/console.h"
#include "platform/display_probe.h"
#include "platform/stop_signals.h"
#include "platform/system.h"
#include "ui/patch_pkg_dlg.h"
#include "ui/qt_message_box.h"

namespace {

bool IsSet(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && value[0] != '\0';
}

// The one line that tells why there is no dialog and what to do instead.
std::string NoDisplayLine(const std::string& why) {
  return "ambrevo: " + why +
         "; give a command-line option for console mode (see -h), or set "
         "QT_QPA_PLATFORM=offscreen for an unattended update\n";
}

char programName[] = "ambrevo";

// The offscreen platform is part of the toolkit itself and needs no display.
bool OffscreenChosen() {
  const char* platformName = std::getenv("QT_QPA_PLATFORM");
  if (platformName == nullptr) return false;
  const std::string name(platformName);
  return name.substr(0, name.find(':')) == "offscreen";
}

// In the trial start-up: the toolkit's messages, one line each and without
// their category, and its fatal message ends the trial instead of an abort.
void ReportTrialMessage(QtMsgType type, const QMessageLogContext&, const QString& text) {
  if (type == QtDebugMsg || type == QtInfoMsg) return;
  platform::WriteStderr(text.section(QLatin1Char('\n'), 0, 0).toStdString() + "\n");
  if (type == QtFatalMsg) platform::EndProcessNow(1);
}

int TryToolkitStart() {
  qInstallMessageHandler(&ReportTrialMessage);
  int argumentCount = 1;
  char* arguments[] = {programName, nullptr};
  QGuiApplication trial(argumentCount, arguments);
  platform::EndProcessNow(0);
}

// A display that accepts a connection can still refuse the toolkit (its
// authorization, a forwarding that closes at once), and a platform name can
// name no platform at all; the toolkit then aborts the process. A trial
// start-up in a child process finds that out first. `why` gets the
// toolkit's first complaint.
bool ToolkitStarts(std::string* why) {
  std::string said;
  if (platform::CheckInChildProcess(&TryToolkitStart, &said)) return true;
  std::string first = said.substr(0, said.find('\n'));
  first.erase(first.find_last_not_of(' ') + 1);
  *why = first;
  return false;
}

// Should the display go away between the trial and the real start-up, the
// toolkit's fatal message still ends the run with the same kind of line.
void EndOnToolkitFatal(QtMsgType type, const QMessageLogContext&, const QString& text) {
  if (type != QtFatalMsg) return;
  platform::WriteStderr(NoDisplayLine("the firmware-update dialog cannot start on this display (" +
                                      text.section(QLatin1Char('\n'), 0, 0).toStdString() + ")"));
  platform::EndProcessNow(2);
}

}  // namespace

bool DisplayAvailable() {
  return IsSet("DISPLAY") || IsSet("WAYLAND_DISPLAY") || IsSet("QT_QPA_PLATFORM");
}

DialogRun RunPatchPackageDialog() {
  if (!DisplayAvailable()) {
    platform::WriteStderr(
        NoDisplayLine("no display for the firmware-update dialog (DISPLAY, WAYLAND_DISPLAY and "
                      "QT_QPA_PLATFORM are unset)"));
    return DialogRun::kNoDisplay;
  }
  std::string tried;
  if (!IsSet("QT_QPA_PLATFORM") && !platform::DisplayServerAnswers(&tried)) {
    platform::WriteStderr(
        NoDisplayLine("no display answers for the firmware-update dialog (" + tried + ")"));
    return DialogRun::kNoDisplay;
  }
  std::string why;
  if (!OffscreenChosen() && !ToolkitStarts(&why)) {
    platform::WriteStderr(
        NoDisplayLine("the firmware-update dialog cannot start on this display (" + why + ")"));
    return DialogRun::kNoDisplay;
  }
  static char* arguments[] = {programName, nullptr};
  int argumentCount = 1;
  const QtMessageHandler previous = qInstallMessageHandler(&EndOnToolkitFatal);
  QApplication app(argumentCount, arguments);
  qInstallMessageHandler(previous);
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));

  CPatchPkgDlg dialog;
  dialog.SetUnattended(QGuiApplication::platformName() == QLatin1String("offscreen"));
  g_notifyWindows[2] = &dialog;
  platform::SetMessageBoxPresenter(&PresentQtMessageBox);

  // Ctrl-C or SIGTERM in the terminal that started the dialog closes it as
  // the close box does: the running update stops at its next check, the
  // worker releases the hub and the library, and the run ends with the
  // result code. A second signal ends the process at once.
  const platform::StopSignalScope stopSignals;
  std::unique_ptr<QSocketNotifier> stopWatch;
  if (platform::StopSignalFd() >= 0) {
    stopWatch = std::make_unique<QSocketNotifier>(platform::StopSignalFd(), QSocketNotifier::Read);
    QObject::connect(stopWatch.get(), &QSocketNotifier::activated, &dialog, [&stopWatch, &dialog] {
      // The pipe stays readable once a signal came in; one close is enough.
      stopWatch->setEnabled(false);
      dialog.reject();
    });
  }
  dialog.DoModal();
  stopWatch.reset();
  platform::SetMessageBoxPresenter(nullptr);
  return DialogRun::kRan;
}
