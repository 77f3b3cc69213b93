// Screenshots of the dialog's states that no behaviour test stops at (ready,
// updating, PASS, fatal), taken from real runs and saved as PNG files into the
// build's screenshots folder, for the README and for a look by eye. The
// behaviour tests save the others (FAIL, a failed second hub, a file that
// cannot be loaded, stopped, a gang of hubs updated at once) where they drive
// them.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <string>

#include "tests/ui/dialog_fixture.h"
#include "ui/posted_message.h"

using dialog_test::DialogTest;

namespace {

bool Save(QWidget* window, const char* state) {
  return dialog_test::SaveScreenshot(window, state);
}

// Grabs the dialog the first time a message reaches it after the device was
// opened (the caption is set) and before anything has run.
class ReadyShot final : public QObject {
 public:
  explicit ReadyShot(CPatchPkgDlg* dialog) : dialog_(dialog) { dialog->installEventFilter(this); }
  bool eventFilter(QObject*, QEvent* e) override {
    if (!saved && e->type() == MessageWakeEventType() &&
        dialog_->windowTitle().startsWith(QLatin1String("Hub")) &&
        dialog_->updateButton()->text() == QLatin1String("Update") &&
        dialog_->result()->text() == QLatin1String("N/A")) {
      saved = Save(dialog_, "ready");
    }
    return false;
  }
  bool saved = false;

 private:
  CPatchPkgDlg* dialog_;
};

}  // namespace

TEST_F(DialogTest, ScreenshotsOfReadyUpdatingAndPass) {
  UseSettings(WriteFirmware());
  clock.Hold();
  Open();
  ReadyShot ready(dialog.get());
  ASSERT_TRUE(clock.WaitUntilHeld());
  ASSERT_TRUE(WaitFor([&] { return ButtonText() == QLatin1String("Cancel"); }));
  QTest::qWait(50);
  EXPECT_TRUE(Save(dialog.get(), "updating"));
  bool passSaved = false;
  clock.onWindowSleep = [&] {
    if (!passSaved && Result() == QLatin1String("PASS")) passSaved = Save(dialog.get(), "pass");
  };
  clock.Release();
  ASSERT_TRUE(WaitUntilEnded());
  EXPECT_TRUE(ready.saved);
  EXPECT_TRUE(passSaved);
}

TEST_F(DialogTest, ScreenshotsOfFatal) {
  UseSettings(WriteFirmware());
  bool boxSaved = false;
  AnswerNextModal([&](QWidget* box) { boxSaved = Save(box, "fatal-box"); });
  Open(folder.path());
  ASSERT_TRUE(WaitFor([&] { return ButtonText() == QLatin1String("Cancel"); }));
  QTest::qWait(50);
  EXPECT_TRUE(Save(dialog.get(), "fatal"));
  EXPECT_TRUE(boxSaved);
}
