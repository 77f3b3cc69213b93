// The About box: the program version and a short notice.
#pragma once

#include <QDialog>

class QLabel;
class QPlainTextEdit;

class CAboutDlg final : public QDialog {
 public:
  explicit CAboutDlg(QWidget* parent = nullptr);

  QLabel* versionLabel() const { return version_; }
  QPlainTextEdit* notice() const { return notice_; }

 private:
  QLabel* version_ = nullptr;
  QPlainTextEdit* notice_ = nullptr;
};
