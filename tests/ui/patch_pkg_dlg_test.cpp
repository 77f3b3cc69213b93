// The patch-package dialog as an operator meets it: a real window driven with
// keys and clicks, the real worker and hub library on an emulated bench, and
// what the window shows (texts, colours, enabled buttons), the bench's bytes
// and the result code checked afterwards.
#include <gtest/gtest.h>

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <unistd.h>

#include <string>
#include <vector>

#include "hubaccess/notify.h"
#include "platform/files.h"
#include "res/strings.h"
#include "res/version.h"
#include "tests/support/program_run.h"
#include "tests/ui/dialog_fixture.h"
#include "ui/about_dlg.h"

using dialog_test::DialogTest;
using dialog_test::kCodeSize;

namespace {

const QColor kGreen(0, 255, 0);
const QColor kRed(255, 0, 0);

std::vector<uint8_t> CodeArea(const std::vector<uint8_t>& flash) {
  return std::vector<uint8_t>(flash.begin(), flash.begin() + kCodeSize);
}

// Counts the paints of a widget that happen while its text is `text`.
class PaintCounter final : public QObject {
 public:
  PaintCounter(QLabel* label, QString text) : label_(label), text_(std::move(text)) {
    label_->installEventFilter(this);
  }
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Paint && label_->text() == text_) ++paints;
    return false;
  }
  int paints = 0;

 private:
  QLabel* label_;
  QString text_;
};

}  // namespace

TEST_F(DialogTest, AMissingFirmwareFileFailsWithoutTouchingTheResultCode) {
  UseSettings(folder / "nowhere.bin");
  Open();
  ASSERT_TRUE(WaitFor([&] { return Result().endsWith(QStringLiteral("FAIL")); }));
  EXPECT_EQ(Result(), QStringLiteral("Cannot find FW file!\nFAIL"));
  EXPECT_EQ(ResultColour(), kRed);
  EXPECT_FALSE(ButtonEnabled());
  EXPECT_EQ(ButtonText(), QStringLiteral("Update"));
  EXPECT_EQ(dialog->windowTitle(),
            QStringLiteral("HubFF %1 (Quelvane USB HUB)").arg(QString::fromLatin1(g_szVersion)));
  Press(Qt::Key_Escape);
  ASSERT_TRUE(WaitUntilEnded()) << Result().toStdString();
  EXPECT_EQ(g_dwErrorCode, 0u);
}

TEST_F(DialogTest, AMissingLibraryShowsAMessageBoxAndLeavesOnlyClosing) {
  UseSettings(WriteFirmware(), "Station 3");
  QString boxText, boxTitle;
  AnswerNextModal([&](QWidget* box) {
    auto* message = qobject_cast<QMessageBox*>(box);
    ASSERT_NE(message, nullptr);
    boxText = message->text();
    boxTitle = message->windowTitle();
  });
  Open(folder.path());  // a folder without the library
  ASSERT_TRUE(WaitFor([&] { return ButtonText() == QLatin1String("Cancel"); }));
  EXPECT_EQ(boxText, QStringLiteral("Load VEK Lib Fail!"));
  EXPECT_EQ(boxTitle, QStringLiteral("Station 3"));
  EXPECT_FALSE(ButtonEnabled());
  EXPECT_EQ(g_dwErrorCode, msg::kLoadLibFail);
  Press(Qt::Key_Return);  // no default button yet: Enter closes
  ASSERT_TRUE(WaitUntilEnded()) << Result().toStdString();
}

TEST_F(DialogTest, EnterBeforeTheDeviceIsReadyClosesWithoutAnUpdate) {
  UseSettings(WriteFirmware());
  Open();
  // Nothing from the worker has been handled yet.
  Press(Qt::Key_Return);
  ASSERT_TRUE(WaitUntilEnded()) << Result().toStdString();
  EXPECT_EQ(Result(), QStringLiteral("N/A"));
  EXPECT_NE(CodeArea(bench->Flash()), folder.ReadBytes("fw.bin"));
  EXPECT_EQ(g_dwErrorCode, 0u);
}

TEST_F(DialogTest, AnErrorIdWithoutTextEmptiesTheResult) {
  UseSettings(folder / "nowhere.bin");
  Open();
  ASSERT_TRUE(WaitFor([&] { return Result().endsWith(QStringLiteral("FAIL")); }));
  NotifyAll(WM_HUB_ERROR, msg::kNoText, 0);
  ASSERT_TRUE(WaitFor([&] { return Result().isEmpty(); }));
  EXPECT_EQ(ResultColour(), kRed);
  EXPECT_EQ(g_dwErrorCode, msg::kNoText);
}

TEST_F(DialogTest, F1OpensTheAboutBox) {
  UseSettings(folder / "nowhere.bin");
  Open();
  ASSERT_TRUE(WaitFor([&] { return Result().endsWith(QStringLiteral("FAIL")); }));
  QString version, notice;
  AnswerNextModal([&](QWidget* box) {
    auto* about = dynamic_cast<CAboutDlg*>(box);
    ASSERT_NE(about, nullptr);
    version = about->versionLabel()->text();
    notice = about->notice()->toPlainText();
    EXPECT_TRUE(about->notice()->isReadOnly());
  });
  Press(Qt::Key_F1);
  EXPECT_EQ(version, QStringLiteral("Ambrevo Version %1").arg(QString::fromLatin1(g_szVersion)));
  EXPECT_EQ(notice.split(QLatin1Char('\n')).size(), 4);
}

TEST_F(DialogTest, UpdatesTheHubByItselfAndClosesThreeSecondsAfterPass) {
  UseSettings(WriteFirmware(), "Line 7 hub update");
  Open();
  PaintCounter passPaints(dialog->result(), QStringLiteral("PASS"));
  uint64_t passShownAt = 0;
  clock.onWindowSleep = [&] {
    if (passShownAt == 0 && Result() == QLatin1String("PASS")) passShownAt = clock.ElapsedMs();
  };
  ASSERT_TRUE(WaitUntilEnded()) << Result().toStdString();

  EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Line 7 hub update"));
  EXPECT_EQ(Result(), QStringLiteral("PASS"));
  EXPECT_EQ(ResultColour(), kGreen);
  EXPECT_EQ(dialog->result()->font().pixelSize(), 24);
  EXPECT_TRUE(dialog->result()->font().bold());
  EXPECT_EQ(dialog->updateInfo()->text(), QStringLiteral("Firmware Information : Ver: 0301"));
  // The window went on painting PASS while it waited, and closed only after
  // the three seconds and the closing pause.
  EXPECT_GT(passPaints.paints, 0);
  ASSERT_NE(passShownAt, 0u);
  EXPECT_GE(clock.ElapsedMs() - passShownAt, 3000u + 128u);
  EXPECT_EQ(CodeArea(bench->Flash()), folder.ReadBytes("fw.bin"));
  EXPECT_EQ(g_dwErrorCode, 0u);
}

TEST_F(DialogTest, TwoHubsForOneFailTheCountUntilOneIsUnplugged) {
  UseBench(2, 1);
  UseSettings(WriteFirmware());
  Open();
  ASSERT_TRUE(WaitFor([&] { return Result().startsWith(QStringLiteral("Check Hub Count")); }));
  EXPECT_EQ(Result(), QStringLiteral("Check Hub Count Fail!\nFAIL"));
  EXPECT_EQ(ResultColour(), kRed);
  EXPECT_FALSE(ButtonEnabled());
  EXPECT_EQ(g_dwErrorCode, 0u);  // the dialog's own finding is no operation error

  const testing_support::ProgramResult unplug = testing_support::RunProgram(
      testing_support::BuiltBinFolder() + "qshub-emu", {"unplug", bench->dir(), "1"});
  ASSERT_EQ(unplug.exitStatus, 0) << unplug.err;
  // The library reports the change; the count now fits and the update starts
  // without anyone pressing a key.
  ASSERT_TRUE(WaitUntilEnded()) << Result().toStdString();
  EXPECT_EQ(Result(), QStringLiteral("PASS"));
  EXPECT_EQ(CodeArea(bench->Flash(0)), folder.ReadBytes("fw.bin"));
  EXPECT_NE(CodeArea(bench->Flash(1)), folder.ReadBytes("fw.bin"));
  EXPECT_EQ(g_dwErrorCode, 0u);
}

TEST_F(DialogTest, AProfileThatNamesItsHubIdsUpdatesTwoHubs) {
  UseBench(2, 2);
  profile->profile().SetString("Ambrevo Config", "Hub VID", "0x2C7E", true);
  profile->profile().SetString("Ambrevo Config", "Hub SSPID", "0x8620", true);
  UseSettings(WriteFirmware());
  Open();
  ASSERT_TRUE(WaitUntilEnded()) << Result().toStdString();
  EXPECT_EQ(Result(), QStringLiteral("PASS"));
  EXPECT_EQ(CodeArea(bench->Flash(0)), folder.ReadBytes("fw.bin"));
  EXPECT_EQ(CodeArea(bench->Flash(1)), folder.ReadBytes("fw.bin"));
  EXPECT_EQ(g_dwErrorCode, 0u);
}

TEST_F(DialogTest, CancelDuringAnUpdateStopsItAndOffersUpdateAgain) {
  UseSettings(WriteFirmware());
  clock.Hold();
  Open();
  // The worker waits inside the update: the button now cancels.
  ASSERT_TRUE(clock.WaitUntilHeld());
  ASSERT_TRUE(WaitFor([&] { return ButtonText() == QLatin1String("Cancel"); }));
  EXPECT_TRUE(ButtonEnabled());
  QTest::mouseClick(dialog->updateButton(), Qt::LeftButton);
  EXPECT_TRUE(dialog->IsStopRequested());
  clock.Release();

  ASSERT_TRUE(WaitFor([&] { return Result().endsWith(QStringLiteral("\nFAIL")); }));
  EXPECT_EQ(ResultColour(), kRed);
  ASSERT_TRUE(WaitFor([&] { return ButtonText() == QLatin1String("Update"); }));
  EXPECT_TRUE(ButtonEnabled());
  EXPECT_NE(g_dwErrorCode, 0u);
  EXPECT_EQ(Result(), QString::fromStdString(LoadStringText(g_dwErrorCode)) + "\nFAIL");
  EXPECT_NE(CodeArea(bench->Flash()), folder.ReadBytes("fw.bin"));
  EXPECT_FALSE(Ended());
}

TEST_F(DialogTest, EnterAfterAFailedUpdateRetriesIt) {
  bench->Set(0, "Fail.EraseFlash2", "always");
  UseSettings(WriteFirmware());
  Open();
  ASSERT_TRUE(WaitFor([&] { return Result().endsWith(QStringLiteral("FAIL")); }));
  ASSERT_TRUE(WaitFor([&] { return ButtonEnabled() && ButtonText() == QLatin1String("Update"); }));
  const uint32_t failure = g_dwErrorCode;
  EXPECT_EQ(failure, msg::kEraseFlashFail);
  bench->Set(0, "Fail.EraseFlash2", "0");
  Press(Qt::Key_Return);  // 1015 is the default button now
  ASSERT_TRUE(WaitUntilEnded()) << Result().toStdString();
  EXPECT_EQ(Result(), QStringLiteral("PASS"));
  EXPECT_EQ(CodeArea(bench->Flash()), folder.ReadBytes("fw.bin"));
  // The exit code keeps the last operation error even though the retry passed.
  EXPECT_EQ(g_dwErrorCode, failure);
}

TEST_F(DialogTest, ARelativeDownloadFileWithWildcardsIsFoundInTheCurrentFolder) {
  WriteFirmware();
  UseSettings("*.BIN");
  const std::string previous = platform::CurrentFolder();
  ASSERT_EQ(chdir(folder.path().c_str()), 0);
  Open();
  const bool ended = WaitUntilEnded();
  ASSERT_EQ(chdir(previous.c_str()), 0);
  ASSERT_TRUE(ended) << Result().toStdString();
  EXPECT_EQ(Result(), QStringLiteral("PASS"));
  EXPECT_EQ(device.m_strFirmwarePath, folder / "fw.bin");
  EXPECT_EQ(CodeArea(bench->Flash()), folder.ReadBytes("fw.bin"));
}
