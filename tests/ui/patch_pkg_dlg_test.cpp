// The patch-package dialog as an operator meets it: a real window driven with
// keys and clicks, the real worker and hub library on an emulated bench, and
// what the window shows (texts, colours, enabled buttons), the bench's bytes
// and the result code checked afterwards.
#include <gtest/gtest.h>

#include <QApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>

#include <sys/stat.h>
#include <QTest>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "files/file_helpers.h"
#include "hubaccess/notify.h"
#include "hubaccess/reporter.h"
#include "platform/files.h"
#include "res/strings.h"
#include "res/version.h"
#include "tests/support/program_run.h"
#include "tests/ui/dialog_fixture.h"
#include "ui/about_dlg.h"
#include "ui/readable_colour.h"

using dialog_test::DialogTest;
using dialog_test::kCodeSize;

namespace {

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

// Whether the whole text of `label`, wrapped as the label wraps it, fits in
// the label, and the label in `box`.
bool ShownWhole(const QLabel* label, const QWidget* box) {
  const QRect inside = label->contentsRect();
  const QRect needed =
      QFontMetrics(label->font())
          .boundingRect(inside, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, label->text());
  return needed.height() <= inside.height() && needed.width() <= inside.width() &&
         box->geometry().contains(label->geometry());
}

QGroupBox* ResultBox(QWidget* dialog) {
  for (QGroupBox* box : dialog->findChildren<QGroupBox*>()) {
    if (box->title() == QLatin1String("Result")) return box;
  }
  return nullptr;
}

}  // namespace

// A Download File that names a folder says so, and a place looked in twice
// (started from the program's own folder) is named once.
TEST_F(DialogTest, ADownloadFileThatIsAFolderSaysSo) {
  ASSERT_EQ(mkdir((folder / "firmware").c_str(), 0755), 0);
  UseSettings(folder / "firmware");
  Open();
  ASSERT_TRUE(WaitFor([&] { return Result().endsWith(QStringLiteral("FAIL")); }));
  EXPECT_EQ(Result(), QStringLiteral("Cannot find FW file!\nFAIL"));
  const QString path = QString::fromStdString(folder / "firmware");
  EXPECT_EQ(Detail(), QStringLiteral("Looked for %1. %1 is a folder, not a file.").arg(path));
}

TEST_F(DialogTest, AMissingFirmwareFileFailsWithoutTouchingTheResultCode) {
  UseSettings(folder / "nowhere.bin");
  Open();
  ASSERT_TRUE(WaitFor([&] { return Result().endsWith(QStringLiteral("FAIL")); }));
  EXPECT_EQ(Result(), QStringLiteral("Cannot find FW file!\nFAIL"));
  EXPECT_EQ(Detail(),
            QStringLiteral("Looked for %1.").arg(QString::fromStdString(folder / "nowhere.bin")));
  EXPECT_TRUE(ResultIsRed());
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
  // The text, and under it which file and what to do.
  EXPECT_TRUE(boxText.startsWith(QStringLiteral("Load VEK Lib Fail!\n\n") +
                                 QString::fromStdString(folder / "QsHubLib.so") +
                                 QStringLiteral(" cannot be loaded (")))
      << boxText.toStdString();
  EXPECT_TRUE(boxText.endsWith(QStringLiteral(
      "Put the hub library of this release beside the program, then start it again.")))
      << boxText.toStdString();
  EXPECT_EQ(boxTitle, QStringLiteral("Station 3"));
  EXPECT_FALSE(ButtonEnabled());
  EXPECT_EQ(g_dwErrorCode, msg::kLoadLibFail);
  Press(Qt::Key_Return);  // no default button yet: Enter closes
  ASSERT_TRUE(WaitUntilEnded()) << Result().toStdString();
}

TEST_F(DialogTest, EnterBeforeTheDeviceIsReadyClosesWithoutAnUpdate) {
  UseSettings(WriteFirmware());
  Open();
  // Nothing from the worker has been handled yet; nothing is red either.
  EXPECT_EQ(Result(), QStringLiteral("N/A"));
  EXPECT_TRUE(ResultIsNeutral());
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
  ProcessReporter().Notify(WM_HUB_ERROR, msg::kNoText, 0);
  ASSERT_TRUE(WaitFor([&] { return Result().isEmpty(); }));
  EXPECT_TRUE(ResultIsRed());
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

// A hub written whose record line cannot be written is no plain PASS: the
// window says so in red and stays open, and Update starts nothing until the
// record takes lines again.
TEST_F(DialogTest, AHubWrittenButNotRecordedIsRedAndTheWindowStays) {
  UseSettings(WriteFirmware());
  const std::string csv = GetModuleDir() + "Ambrevo-results.csv";
  ASSERT_EQ(::mkdir(csv.c_str(), 0755), 0);
  Open();
  ASSERT_TRUE(WaitFor([&] { return Result() == QLatin1String("Record not written"); }))
      << Result().toStdString();
  EXPECT_TRUE(ResultIsRed());
  EXPECT_TRUE(Detail().contains(QStringLiteral("The hubs written are"))) << Detail().toStdString();
  QTest::qWait(100);
  EXPECT_FALSE(Ended()) << "the operator must see it";
  QTest::mouseClick(dialog->updateButton(), Qt::LeftButton);
  QTest::qWait(50);
  EXPECT_EQ(ButtonText(), QStringLiteral("Update")) << "nothing started";
  EXPECT_EQ(Result(), QStringLiteral("Record not written"));
  ::rmdir(csv.c_str());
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
  EXPECT_TRUE(ResultIsGreen());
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
  EXPECT_EQ(Detail(), QStringLiteral("Expected 1 hub, found 2."));
  EXPECT_TRUE(ResultIsRed());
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
  EXPECT_TRUE(ResultIsRed());
  ASSERT_TRUE(WaitFor([&] { return ButtonText() == QLatin1String("Update"); }));
  EXPECT_TRUE(ButtonEnabled());
  // The stopped step's error stays the result code and its text stays; the
  // line under it says that the operator stopped the update, where.
  EXPECT_NE(g_dwErrorCode, 0u);
  EXPECT_EQ(Result(), QString::fromStdString(LoadStringText(g_dwErrorCode)) + "\nFAIL");
  EXPECT_TRUE(Detail().startsWith(
      QStringLiteral("The update was stopped by the operator.\nHub at 2-1, while ")))
      << Detail().toStdString();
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
  Screenshot("fail");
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

// The longest failure texts, with the context under them, in fonts of other
// widths: nothing is cut off, and the result stays large enough to read.
class ResultFitTest : public DialogTest, public ::testing::WithParamInterface<const char*> {
 protected:
  ResultFitTest() : previous_(QApplication::font()) {
    QApplication::setFont(QFont(QString::fromLatin1(GetParam())));
  }
  ~ResultFitTest() override { QApplication::setFont(previous_); }

 private:
  QFont previous_;
};

TEST_P(ResultFitTest, NoResultTextIsCutOff) {
  UseSettings(folder / "nowhere.bin");
  Open();
  ASSERT_TRUE(WaitFor([&] { return Result().endsWith(QStringLiteral("FAIL")); }));
  for (uint32_t id : {msg::kDetectDeviceFail, msg::kMoreThanOneDevice, msg::kUserCodeTagMissing}) {
    SCOPED_TRACE(id);
    ProcessReporter().ReportText(
        "Hub at bus 1, port 2.3 (/dev/bus/usb/001/005) is in use by another process "
        "(process 4242); it was left alone. Wait until that process has finished.");
    ProcessReporter().Notify(WM_HUB_ERROR, id, 0);
    const QString text = QString::fromStdString(LoadStringText(id)) + QStringLiteral("\nFAIL");
    ASSERT_TRUE(WaitFor([&] { return Result() == text && !Detail().isEmpty(); }));
    EXPECT_TRUE(ShownWhole(dialog->result(), ResultBox(dialog.get())))
        << Result().toStdString() << " at " << dialog->result()->font().pixelSize() << " px";
    EXPECT_TRUE(ShownWhole(dialog->resultDetail(), ResultBox(dialog.get())));
    EXPECT_FALSE(dialog->result()->geometry().intersects(dialog->resultDetail()->geometry()));
    EXPECT_GE(dialog->result()->font().pixelSize(), 9);
  }
}

INSTANTIATE_TEST_SUITE_P(Fonts, ResultFitTest,
                         ::testing::Values("DejaVu Sans", "DejaVu Serif", "DejaVu Sans Mono"));

// A bin file that gives no image never starts an update, however the hubs
// stand: the hub stays as it was, and the window names the file and why.
TEST_F(DialogTest, AnEmptyBinFileNeverStartsAnUpdate) {
  folder.WriteBytes("fw.bin", {});
  UseSettings(folder / "fw.bin");
  const std::vector<uint8_t> before = bench->Flash();
  Open();
  ASSERT_TRUE(WaitFor([&] { return Result().endsWith(QStringLiteral("FAIL")); }));
  EXPECT_EQ(Result(), QStringLiteral("Load File Data Fail!\nFAIL"));
  EXPECT_EQ(Detail(), QString::fromStdString(folder / "fw.bin") + " is empty (0 bytes).");
  EXPECT_FALSE(ButtonEnabled());
  Screenshot("empty-file");
  // The automatic start the hub count asked for would come before the close.
  Press(Qt::Key_Escape);
  ASSERT_TRUE(WaitUntilEnded());
  EXPECT_EQ(Result(), QStringLiteral("Load File Data Fail!\nFAIL"));
  EXPECT_EQ(g_dwErrorCode, msg::kLoadFileDataFail);
  EXPECT_EQ(bench->Flash(), before);
  EXPECT_EQ(bench->Snapshot().state.firmware, 1);  // not left in ROM code
}

// From the first step on the bar moves and the Update Info box says which
// hub and which step.
TEST_F(DialogTest, ProgressAndTheStepShowFromTheFirstStep) {
  UseSettings(WriteFirmware());
  clock.Hold();
  Open();
  ASSERT_TRUE(clock.WaitUntilHeld());
  // The hub's name, its step and the bar's move come as separate
  // notifications: wait until all have been painted.
  const QString expected = QStringLiteral(
      "Firmware Information : Ver: 0301\nHub at 2-1: restarting the hub into ROM code");
  ASSERT_TRUE(WaitFor([&] {
    return dialog->progress()->value() > 0 && dialog->updateInfo()->text() == expected;
  })) << dialog->updateInfo()->text().toStdString();
  EXPECT_LT(dialog->progress()->value(), 20);
  clock.Release();
  ASSERT_TRUE(WaitUntilEnded());
  EXPECT_EQ(Result(), QStringLiteral("PASS"));
}

// With several hubs a failure names the hub's turn and place, and the step.
// The second hub sits at a port of the fifth level, which the library keeps
// above the bus number.
TEST_F(DialogTest, AFailureOfTheSecondHubNamesItsTurnPlaceAndStep) {
  UseBench(2, 2);
  bench->Set(1, "Location", "0x0202 0x01020304");
  profile->profile().SetString("Ambrevo Config", "Hub VID", "0x2C7E", true);
  profile->profile().SetString("Ambrevo Config", "Hub SSPID", "0x8620", true);
  bench->Set(1, "Fail.EraseFlash2", "always");
  UseSettings(WriteFirmware());
  Open();
  ASSERT_TRUE(WaitFor([&] { return Result().endsWith(QStringLiteral("FAIL")); }));
  EXPECT_EQ(Result(), QStringLiteral("Erase Flash Fail!\nFAIL"));
  EXPECT_EQ(Detail(), QStringLiteral("Hub 2 of 2 at 2-1.2.3.4.2, while erasing the flash."));
  EXPECT_EQ(CodeArea(bench->Flash(0)), folder.ReadBytes("fw.bin"));
  ASSERT_TRUE(WaitFor([&] { return ButtonText() == QLatin1String("Update"); }));
  Screenshot("fail-second-hub");
}

// After a failed re-check the Hub Info box shows what the hub runs now.
TEST_F(DialogTest, AFailedRecheckShowsWhatTheHubNowRuns) {
  bench->Set(0, "Serial", "000000000001");
  UseSettings(WriteFirmware());
  Open();
  ASSERT_TRUE(WaitFor([&] { return Result().endsWith(QStringLiteral("FAIL")); }));
  EXPECT_EQ(Result(), QStringLiteral("After Download, ReCheck SN Fail!\nFAIL"));
  EXPECT_EQ(dialog->hubInfo()->text(), QStringLiteral("\n\nCurrent Firmware : 0301"));
  EXPECT_EQ(Detail(), QStringLiteral("Hub at 2-1, while checking the updated hub."));
}

// A stop while the updated hub restarts: the firmware is in, verified and
// tagged, so no reset failure is claimed and the result code stays as it was.
TEST_F(DialogTest, AStopWhileTheUpdatedHubRestartsSaysWhatIsTrue) {
  UseSettings(WriteFirmware());
  // "Wait Time" (7 ms) is waited after each reset: into ROM code, then into
  // the new firmware.
  clock.HoldAtSleep(7, 2);
  Open();
  ASSERT_TRUE(clock.WaitUntilHeld());
  ASSERT_TRUE(WaitFor([&] { return dialog->updateInfo()->text().endsWith("new firmware"); }));
  bench->Set(0, "Present", "0");  // not back yet when the stop comes
  QTest::mouseClick(dialog->updateButton(), Qt::LeftButton);
  clock.Release();
  ASSERT_TRUE(WaitFor([&] { return ButtonText() == QLatin1String("Update"); }));
  EXPECT_EQ(Result(), QStringLiteral("Stopped"));
  EXPECT_TRUE(ResultIsNeutral());
  EXPECT_EQ(Detail(), QStringLiteral("The update was stopped by the operator.\nThe new firmware "
                                     "is written and verified; the hub was restarting into it.\n"
                                     "Hub at 2-1."));
  EXPECT_EQ(g_dwErrorCode, 0u);
  EXPECT_EQ(CodeArea(bench->Flash()), folder.ReadBytes("fw.bin"));
  Screenshot("stopped");
}

// Level Hub: the level files are set while the run goes, and Cancel works
// from the start.
TEST_F(DialogTest, LevelHubCancelWorksWhileTheLevelsRun) {
  folder.WriteBytes("efuse.bin", std::vector<uint8_t>(40, 0x5A));
  profile.reset();
  profile = std::make_unique<testing_support::ProfileScope>(
      testing_support::MultiHubProfile("Level Hub=1\nHub Level1=" + (folder / "efuse.bin") + "\n"),
      testing_support::kMultiHubIcName);
  bench->Set(0, "PID", "0x0632");
  UseSettings("");
  // Held in the pause after the level, while the run is still under way.
  clock.Hold();
  Open();
  ASSERT_TRUE(clock.WaitUntilHeld());
  ASSERT_TRUE(WaitFor([&] { return ButtonText() == QLatin1String("Cancel"); }));
  EXPECT_TRUE(ButtonEnabled());
  QTest::mouseClick(dialog->updateButton(), Qt::LeftButton);
  EXPECT_TRUE(dialog->IsStopRequested());
  clock.Release();
}

// A hub that another process holds is said in the window at once.
TEST_F(DialogTest, AHubHeldByAnotherProcessIsSaidInTheWindow) {
  const std::string lockPath = bench->dir() + "/ambrevo-hub-2-1.lock";
  const int fd = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
  UseSettings(WriteFirmware());
  Open();
  ASSERT_TRUE(WaitFor([&] { return Detail().contains(QStringLiteral("in use by another")); }));
  EXPECT_TRUE(Detail().startsWith(QStringLiteral("Hub at "))) << Detail().toStdString();
  // The count does not pass the held hub off as a missing one.
  ASSERT_TRUE(WaitFor([&] { return Result().startsWith(QStringLiteral("Check Hub Count")); }));
  EXPECT_TRUE(Detail().endsWith(
      QStringLiteral("Expected 1 hub, found 0 that can be opened and 1 that cannot.")))
      << Detail().toStdString();
  // Counted again (a device change) the hub is still named, not only counted.
  dialog->PostNotification(kWmDeviceChange, 0, 0);
  QTest::qWait(50);
  ASSERT_TRUE(WaitFor([&] { return Result().startsWith(QStringLiteral("Check Hub Count")); }));
  EXPECT_TRUE(Detail().contains(QStringLiteral("in use by another"))) << Detail().toStdString();
  close(fd);
}

// Green and red keep their hue and stand out on light and dark themes alike.
TEST(ReadableColour, KeepsTheHueAndReachesTheContrast) {
  const QColor green(0, 255, 0), red(255, 0, 0);
  for (const QColor& background : {QColor(0xEF, 0xEF, 0xEF), QColor(0xFF, 0xFF, 0xFF),
                                   QColor(0x2A, 0x2A, 0x2A), QColor(0x00, 0x00, 0x00)}) {
    SCOPED_TRACE(background.name().toStdString());
    const QColor g = ReadableOn(green, background, 4.5);
    const QColor r = ReadableOn(red, background, 4.5);
    EXPECT_GE(ContrastRatio(g, background), 4.5) << g.name().toStdString();
    EXPECT_GE(ContrastRatio(r, background), 4.5) << r.name().toStdString();
    EXPECT_GT(g.green(), 2 * std::max(g.red(), g.blue())) << g.name().toStdString();
    EXPECT_GT(r.red(), 2 * std::max(r.green(), r.blue())) << r.name().toStdString();
  }
  // A colour that stands out already stays as it is.
  EXPECT_EQ(ReadableOn(red, QColor(0, 0, 0), 4.5), red);
}
