/*
 * Routes a message text to a Qt box over the dialog, or to standard error when there is no
 * application object or the run is unattended. A call from a second thread is carried to the
 * application's thread and blocks until the box has been answered, so the widgets are touched on
 * that thread alone.
 */
#include "ui/qt_message_box.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QThread>

#include "platform/console.h"
#include "ui/patch_pkg_dlg.h"

namespace {

CPatchPkgDlg* FindDialog() {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (auto* dialog = dynamic_cast<CPatchPkgDlg*>(widget)) return dialog;
  }
  return nullptr;
}

void ShowOnWindowThread(const std::string& text) {
  CPatchPkgDlg* dialog = FindDialog();
  const bool unattended = dialog != nullptr
                              ? dialog->IsUnattended()
                              : QGuiApplication::platformName() == QLatin1String("offscreen");
  if (unattended) {
    platform::WriteStderr(text + "\n");
    return;
  }
  const QString caption =
      dialog != nullptr ? dialog->MessageBoxCaption() : QStringLiteral("Ambrevo");
  QMessageBox box(QMessageBox::Warning, caption, QString::fromStdString(text), QMessageBox::Ok,
                  dialog);
  box.exec();
}

}  // namespace

void PresentQtMessageBox(const std::string& text) {
  QCoreApplication* app = QCoreApplication::instance();
  if (app == nullptr) {
    platform::WriteStderr(text + "\n");
    return;
  }
  // The blocking queued call below would deadlock if made from the application's own thread, so
  // that case runs directly.
  if (QThread::currentThread() == app->thread()) {
    ShowOnWindowThread(text);
    return;
  }
  // The worker waits for the answer, as it would for the platform's box.
  QMetaObject::invokeMethod(
      app, [&text] { ShowOnWindowThread(text); }, Qt::BlockingQueuedConnection);
}
