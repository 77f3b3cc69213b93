#include "ui/run_dialog.h"

#include <QApplication>
#include <QGuiApplication>
#include <QLocale>
#include <QSocketNotifier>

#include <cstdlib>
#include <memory>
#include <string>

#include "hubaccess/notify.h"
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

}  // namespace

bool DisplayAvailable() {
  return IsSet("DISPLAY") || IsSet("WAYLAND_DISPLAY") || IsSet("QT_QPA_PLATFORM");
}

DialogRun RunPatchPackageDialog() {
  if (!DisplayAvailable()) {
    platform::WriteStderr(
        "ambrevo: no display for the firmware-update dialog (DISPLAY, WAYLAND_DISPLAY and "
        "QT_QPA_PLATFORM are unset); give a command-line option for console mode (see -h), or "
        "set QT_QPA_PLATFORM=offscreen for an unattended update\n");
    return DialogRun::kNoDisplay;
  }
  std::string tried;
  if (!IsSet("QT_QPA_PLATFORM") && !platform::DisplayServerAnswers(&tried)) {
    platform::WriteStderr("ambrevo: no display answers for the firmware-update dialog (" + tried +
                          "); give a command-line option for console mode (see -h), or set "
                          "QT_QPA_PLATFORM=offscreen for an unattended update\n");
    return DialogRun::kNoDisplay;
  }
  static char programName[] = "ambrevo";
  static char* arguments[] = {programName, nullptr};
  int argumentCount = 1;
  QApplication app(argumentCount, arguments);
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
