#include "ui/run_dialog.h"

#include <QApplication>
#include <QGuiApplication>
#include <QLocale>

#include <cstdlib>

#include "hubaccess/notify.h"
#include "platform/console.h"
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
  static char programName[] = "ambrevo";
  static char* arguments[] = {programName, nullptr};
  int argumentCount = 1;
  QApplication app(argumentCount, arguments);
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));

  CPatchPkgDlg dialog;
  dialog.SetUnattended(QGuiApplication::platformName() == QLatin1String("offscreen"));
  g_notifyWindows[2] = &dialog;
  platform::SetMessageBoxPresenter(&PresentQtMessageBox);
  dialog.DoModal();
  platform::SetMessageBoxPresenter(nullptr);
  return DialogRun::kRan;
}
