// Screenshots of the dialog in each of its states (ready, updating, PASS, FAIL,
// fatal, a failed second hub, a file that cannot be loaded, stopped, a gang of
// hubs updated at once), taken from real runs and saved as PNG files into the
// build's screenshots folder, for the README and for a look by eye.
#include <gtest/gtest.h>

#include <QDir>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QTest>

#include <string>

#include "tests/ui/dialog_fixture.h"
#include "ui/posted_message.h"

using dialog_test::DialogTest;

namespace {

QString ShotPath(const char* state) {
  QDir().mkpath(QStringLiteral(AMBREVO_SCREENSHOT_DIR));
  return QStringLiteral(AMBREVO_SCREENSHOT_DIR "/dialog-%1.png").arg(QLatin1String(state));
}

bool Save(QWidget* window, const char* state) {
  return window->grab().save(ShotPath(state), "PNG");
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

TEST_F(DialogTest, ScreenshotOfFail) {
  UseSettings(WriteFirmware());
  bench->Set(0, "Fail.EraseFlash2", "always");
  Open();
  ASSERT_TRUE(WaitFor([&] {
    return Result().endsWith(QStringLiteral("FAIL")) && ButtonText() == QLatin1String("Update");
  }));
  QTest::qWait(50);
  EXPECT_TRUE(Save(dialog.get(), "fail"));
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

// A failure of one of several hubs: its turn, its place and the step.
TEST_F(DialogTest, ScreenshotOfAFailedSecondHub) {
  UseBench(2, 2);
  profile->profile().SetString("Ambrevo Config", "Hub VID", "0x2C7E", true);
  profile->profile().SetString("Ambrevo Config", "Hub SSPID", "0x8620", true);
  bench->Set(1, "Fail.EraseFlash2", "always");
  UseSettings(WriteFirmware());
  Open();
  ASSERT_TRUE(WaitFor([&] {
    return Result().endsWith(QStringLiteral("FAIL")) && ButtonText() == QLatin1String("Update");
  }));
  QTest::qWait(50);
  EXPECT_TRUE(Save(dialog.get(), "fail-second-hub"));
}

// A bin file that cannot be loaded: which file and why, and no update.
TEST_F(DialogTest, ScreenshotOfAnEmptyBinFile) {
  folder.WriteBytes("fw.bin", {});
  UseSettings(folder / "fw.bin");
  Open();
  ASSERT_TRUE(WaitFor([&] { return Result().endsWith(QStringLiteral("FAIL")); }));
  QTest::qWait(50);
  EXPECT_TRUE(Save(dialog.get(), "empty-file"));
}

// The operator stopped the update while the updated hub restarted.
TEST_F(DialogTest, ScreenshotOfAStopWhileTheHubRestarts) {
  UseSettings(WriteFirmware());
  clock.HoldAtSleep(7, 2);  // the wait after the reset into the new firmware
  Open();
  ASSERT_TRUE(clock.WaitUntilHeld());
  ASSERT_TRUE(WaitFor([&] { return ButtonText() == QLatin1String("Cancel"); }));
  bench->Set(0, "Present", "0");
  QTest::mouseClick(dialog->updateButton(), Qt::LeftButton);
  clock.Release();
  ASSERT_TRUE(WaitFor([&] { return Result() == QLatin1String("Stopped"); }));
  QTest::qWait(50);
  EXPECT_TRUE(Save(dialog.get(), "stopped"));
}

// A line station updating three hubs at once, the middle one failed: a row
// per hub, green PASS and the red failure, and the verdict over all.
TEST_F(DialogTest, ScreenshotOfAGang) {
  UseBench(3, 3);
  bench->Set(1, "Fail.EraseFlash2", "always");
  UseSettings(WriteFirmware(), "", "Parallel Update=1\n");
  Open();
  ASSERT_TRUE(WaitFor([&] {
    return Result().endsWith(QStringLiteral("FAIL")) && ButtonText() == QLatin1String("Update");
  }));
  QTest::qWait(50);
  EXPECT_TRUE(Save(dialog.get(), "gang"));
}
