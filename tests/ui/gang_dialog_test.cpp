// The dialog of a line station with "Parallel Update=1": its hubs updated all
// at once, one row per hub with its place, serial, firmware, progress and
// state, the verdict over all of them, the retry of the failed hubs only, and
// the stop. A real window, the real worker and hub library, an emulated bench.
#include <gtest/gtest.h>

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTest>

#include <string>
#include <vector>

#include "res/strings.h"
#include "tests/ui/dialog_fixture.h"
#include "ui/gang_rows.h"
#include "ui/readable_colour.h"

using dialog_test::DialogTest;
using dialog_test::kCodeSize;

namespace {

const char kParallel[] = "Parallel Update=1\n";

std::vector<uint8_t> CodeArea(const std::vector<uint8_t>& flash) {
  return std::vector<uint8_t>(flash.begin(), flash.begin() + kCodeSize);
}

class GangDialogTest : public DialogTest {
 protected:
  void OpenGang(int hubs) {
    UseBench(hubs, hubs);
    UseSettings(WriteFirmware(), "", kParallel);
  }

  GangRows* Rows() const { return dialog->gangRows(); }

  // A gang of three whose middle hub failed its erase; the fault is gone
  // for the retry.
  void FailTheMiddleHubOnce() {
    OpenGang(3);
    bench->Set(1, "Fail.EraseFlash2", "always");
    Open();
    ASSERT_TRUE(WaitFor([&] { return Result().endsWith(QStringLiteral("FAIL")); }));
    ASSERT_TRUE(
        WaitFor([&] { return ButtonEnabled() && ButtonText() == QLatin1String("Update"); }));
    bench->Set(1, "Fail.EraseFlash2", "0");
  }

  QStringList Column(QLabel* (GangRows::*cell)(int) const) const {
    QStringList texts;
    for (int row = 0; row < Rows()->rowCount(); ++row) texts << (Rows()->*cell)(row)->text();
    return texts;
  }

  // The state of the row in the readable green of a pass or red of a failure
  // (as the result's own), on the background it is drawn on.
  bool StateIs(int row, const QColor& wanted) const {
    const QLabel* state = Rows()->state(row);
    const QColor background = state->palette().color(QPalette::Window);
    const QColor shown = state->palette().color(QPalette::WindowText);
    return shown == ReadableOn(wanted, background, 4.5) && ContrastRatio(shown, background) >= 4.5;
  }
  bool StateIsGreen(int row) const { return StateIs(row, QColor(0, 255, 0)); }
  bool StateIsRed(int row) const { return StateIs(row, QColor(255, 0, 0)); }
};

GangHub View(int n, GangHubState state) {
  GangHub view;
  view.location = "2-" + std::to_string(n + 1);
  view.serial = "QV000" + std::to_string(n);
  view.firmwareBefore = "0300";
  view.state = state;
  view.progress = 40;
  return view;
}

}  // namespace

TEST_F(GangDialogTest, ThreeHubsAreUpdatedAtOnceAndEachRowSaysPass) {
  OpenGang(3);
  Open();
  ASSERT_TRUE(WaitUntilEnded()) << Result().toStdString();
  ASSERT_NE(Rows(), nullptr);
  ASSERT_EQ(Rows()->rowCount(), 3);
  EXPECT_EQ(Column(&GangRows::location), (QStringList{"2-1", "2-2", "2-3"}));
  EXPECT_EQ(Column(&GangRows::state), (QStringList{"PASS", "PASS", "PASS"}));
  for (int row = 0; row < 3; ++row) {
    SCOPED_TRACE(row);
    EXPECT_TRUE(StateIsGreen(row));
    EXPECT_FALSE(Rows()->serial(row)->text().isEmpty());
    EXPECT_TRUE(Rows()->firmware(row)->text().endsWith(QStringLiteral(" \u2192 0301")))
        << Rows()->firmware(row)->text().toStdString();
    EXPECT_EQ(Rows()->progress(row)->value(), 100);
    EXPECT_EQ(CodeArea(bench->Flash(row)), folder.ReadBytes("fw.bin"));
  }
  EXPECT_EQ(Result(), QStringLiteral("PASS"));
  EXPECT_TRUE(ResultIsGreen());
  EXPECT_EQ(g_dwErrorCode, 0u);
}

TEST_F(GangDialogTest, AFailedHubIsRedAndUpdateRetriesOnlyThatHub) {
  OpenGang(3);
  bench->Set(1, "Fail.EraseFlash2", "always");
  Open();
  ASSERT_TRUE(WaitFor([&] { return Result().endsWith(QStringLiteral("FAIL")); }));
  ASSERT_TRUE(WaitFor([&] { return ButtonEnabled() && ButtonText() == QLatin1String("Update"); }));
  ASSERT_EQ(Rows()->rowCount(), 3);
  EXPECT_EQ(Column(&GangRows::state), (QStringList{"PASS", "Erase Flash Fail!", "PASS"}));
  EXPECT_TRUE(StateIsGreen(0));
  EXPECT_TRUE(StateIsRed(1));
  EXPECT_TRUE(StateIsGreen(2));
  // The verdict is the failure, in the result's red.
  EXPECT_EQ(Result(), QStringLiteral("Erase Flash Fail!\nFAIL"));
  EXPECT_TRUE(ResultIsRed());
  EXPECT_EQ(Detail(), QStringLiteral("Hub at 2-2, while erasing the flash: Erase Flash Fail!\n"
                                     "1 of 3 hubs failed; Update retries only that hub."));
  EXPECT_EQ(g_dwErrorCode, static_cast<uint32_t>(msg::kEraseFlashFail));
  EXPECT_NE(CodeArea(bench->Flash(1)), folder.ReadBytes("fw.bin"));
  Screenshot("gang");

  // The hubs that passed are neither reset nor written again. The first one
  // now reports another serial, so that an update that took it again would
  // find it unlike the file and write it.
  bench->Set(0, "Serial", "A00000000001");
  testing_support::Replug(*bench, 0);
  const uint32_t resets0 = bench->Snapshot(0).state.resets;
  const uint32_t resets2 = bench->Snapshot(2).state.resets;
  const std::vector<uint8_t> flash0 = bench->Flash(0);
  const std::vector<uint8_t> flash2 = bench->Flash(2);
  bench->Set(1, "Fail.EraseFlash2", "0");
  Press(Qt::Key_Return);
  ASSERT_TRUE(WaitUntilEnded()) << Result().toStdString();
  EXPECT_EQ(Column(&GangRows::state), (QStringList{"PASS", "PASS", "PASS"}));
  EXPECT_TRUE(StateIsGreen(1));
  EXPECT_EQ(Result(), QStringLiteral("PASS"));
  EXPECT_EQ(CodeArea(bench->Flash(1)), folder.ReadBytes("fw.bin"));
  EXPECT_EQ(bench->Snapshot(0).state.resets, resets0);
  EXPECT_EQ(bench->Snapshot(2).state.resets, resets2);
  EXPECT_EQ(bench->Flash(0), flash0);
  EXPECT_EQ(bench->Flash(2), flash2);
}

TEST_F(GangDialogTest, CancelStopsEveryHubAndSaysStoppedNotFailed) {
  OpenGang(2);
  clock.Hold();
  Open();
  ASSERT_TRUE(clock.WaitUntilHeld());
  ASSERT_TRUE(WaitFor([&] { return ButtonText() == QLatin1String("Cancel"); }));
  QTest::mouseClick(dialog->updateButton(), Qt::LeftButton);
  clock.Release();
  ASSERT_TRUE(WaitFor([&] { return Result() == QStringLiteral("Stopped"); }))
      << Result().toStdString();
  ASSERT_TRUE(WaitFor([&] { return ButtonText() == QLatin1String("Update"); }));
  EXPECT_FALSE(ResultIsRed());
  ASSERT_EQ(Rows()->rowCount(), 2);
  EXPECT_EQ(Column(&GangRows::state), (QStringList{"stopped", "stopped"}));
  for (int row = 0; row < 2; ++row) {
    SCOPED_TRACE(row);
    EXPECT_FALSE(StateIsRed(row));
    EXPECT_NE(CodeArea(bench->Flash(row)), folder.ReadBytes("fw.bin"));
  }
  EXPECT_TRUE(Detail().startsWith(QStringLiteral("The update was stopped by the operator.\n")))
      << Detail().toStdString();
  EXPECT_TRUE(Detail().contains(QStringLiteral("2 of 2 hubs did not finish")))
      << Detail().toStdString();
  // The exit status still tells that nothing was updated.
  EXPECT_NE(g_dwErrorCode, 0u);
}

// Eight rows show whole at 96 dpi; a ninth scrolls. Rows fed directly: no
// hubs need to be updated for the layout.
TEST_F(GangDialogTest, EightRowsFitAndANinthScrolls) {
  UseBench(1, 9);
  UseSettings(WriteFirmware(), "", kParallel);
  Open();
  ASSERT_TRUE(WaitFor([&] { return Result().startsWith(QStringLiteral("Check Hub Count")); }));
  ASSERT_NE(Rows(), nullptr);
  EXPECT_EQ(dialog->logicalDpiY(), 96);
  EXPECT_TRUE(dialog->rect().contains(Rows()->geometry()));
  for (int n = 0; n < 8; ++n) dialog->HubChanged(n, View(n, GangHubState::kWriting));
  ASSERT_TRUE(WaitFor([&] { return Rows()->rowCount() == 8; }));
  QTest::qWait(20);
  EXPECT_FALSE(Rows()->verticalScrollBar()->isVisible());
  EXPECT_LE(Rows()->widget()->sizeHint().height(), Rows()->viewport()->height());
  EXPECT_EQ(Column(&GangRows::state), QStringList(8, QStringLiteral("writing")));
  EXPECT_EQ(Rows()->firmware(0)->text(), QStringLiteral("0300 \u2192"));

  dialog->HubChanged(8, View(8, GangHubState::kWaiting));
  ASSERT_TRUE(WaitFor([&] { return Rows()->rowCount() == 9; }));
  // The new row's layout comes with a later paint, which a loaded machine delays.
  EXPECT_TRUE(WaitFor([&] { return Rows()->verticalScrollBar()->isVisible(); }));
  EXPECT_EQ(Rows()->state(8)->text(), QStringLiteral("waiting"));
}

// The window takes what its rows need, up to what the screen holds: a row's
// failure text is not cut, the window stays on the screen with more rows
// than fit, and the rows' header stays in sight when they scroll. Also run on
// a real X server with a small screen at 144 dpi and at scale 1.5.
TEST_F(GangDialogTest, TheWindowFitsTheScreenAndTheHeaderStaysWhenRowsScroll) {
  UseBench(1, 16);
  UseSettings(WriteFirmware(), "", kParallel);
  Open();
  ASSERT_TRUE(WaitFor([&] { return Result().startsWith(QStringLiteral("Check Hub Count")); }));
  for (int n = 0; n < 16; ++n) {
    GangHub view = View(n, GangHubState::kFailed);
    view.errorText = "After Download, ReCheck Fw Info Fail!";
    dialog->HubChanged(n, view);
  }
  ASSERT_TRUE(WaitFor([&] { return Rows()->rowCount() == 16; }));
  ASSERT_TRUE(WaitFor([&] { return Rows()->verticalScrollBar()->isVisible(); }));
  QTest::qWait(50);

  const QRect screen = dialog->screen()->availableGeometry();
  EXPECT_TRUE(screen.contains(dialog->frameGeometry()))
      << dialog->frameGeometry().width() << "x" << dialog->frameGeometry().height() << " on "
      << screen.width() << "x" << screen.height();
  EXPECT_TRUE(dialog->rect().contains(Rows()->geometry()));
  const QLabel* state = Rows()->state(0);
  EXPECT_GE(state->width(), state->fontMetrics().horizontalAdvance(state->text()))
      << state->width();
  EXPECT_TRUE(Rows()->viewport()->height() >= 3 * state->height()) << "a few rows show whole";

  Rows()->verticalScrollBar()->setValue(Rows()->verticalScrollBar()->maximum());
  QTest::qWait(20);
  const QWidget* header = Rows()->findChild<QWidget*>(QStringLiteral("gangHeader"));
  ASSERT_NE(header, nullptr);
  EXPECT_TRUE(header->isVisible());
  EXPECT_LE(header->geometry().bottom(), Rows()->viewport()->geometry().top());
  // The header's columns stand over the rows' columns.
  const QList<QLabel*> headers = header->findChildren<QLabel*>();
  ASSERT_EQ(headers.size(), 5);
  auto leftOf = [&](const QWidget* w) { return w->mapTo(Rows(), QPoint(0, 0)).x(); };
  EXPECT_EQ(leftOf(Rows()->location(15)), leftOf(headers[0]));
  EXPECT_EQ(leftOf(Rows()->progress(15)), leftOf(headers[3]));
  EXPECT_EQ(leftOf(Rows()->state(15)), leftOf(headers[4]));
  // The state is not cut by the rows' own edge either.
  EXPECT_LE(leftOf(state) + state->fontMetrics().horizontalAdvance(state->text()),
            Rows()->viewport()->geometry().right());
  Screenshot("gang-scrolled");
}

// With the setting off the window is the one of the update one after another.
TEST_F(GangDialogTest, WithoutTheSettingThereAreNoRows) {
  UseSettings(WriteFirmware(), "", "Parallel Update=0\n");
  Open();
  ASSERT_TRUE(WaitUntilEnded()) << Result().toStdString();
  EXPECT_EQ(Rows(), nullptr);
  EXPECT_EQ(Result(), QStringLiteral("PASS"));
}

// After a failure the operator takes boards out and puts them back: the
// window counts the gang's places again, whatever else left the station.
TEST_F(GangDialogTest, AReseatedFailedBoardIsCountedAgainAndRetried) {
  ASSERT_NO_FATAL_FAILURE(FailTheMiddleHubOnce());
  bench->Plug(1, false);
  ASSERT_TRUE(WaitFor([&] { return Rows()->state(1)->text() == QLatin1String("removed"); }));
  EXPECT_FALSE(ButtonEnabled());
  EXPECT_TRUE(Detail().endsWith(QStringLiteral("put the board back to retry it.")))
      << Detail().toStdString();
  bench->Plug(1, true);
  ASSERT_TRUE(WaitFor([&] { return ButtonEnabled(); })) << Detail().toStdString();
  EXPECT_TRUE(Detail().endsWith(QStringLiteral("Update retries only that hub.")))
      << Detail().toStdString();
  Press(Qt::Key_Return);
  ASSERT_TRUE(WaitUntilEnded()) << Result().toStdString();
  EXPECT_EQ(Column(&GangRows::state), (QStringList{"PASS", "PASS", "PASS"}));
  EXPECT_EQ(CodeArea(bench->Flash(1)), folder.ReadBytes("fw.bin"));
}

TEST_F(GangDialogTest, PassedBoardsTakenOutDoNotHoldUpTheRetry) {
  ASSERT_NO_FATAL_FAILURE(FailTheMiddleHubOnce());
  bench->Plug(0, false);
  bench->Plug(2, false);
  ASSERT_TRUE(WaitFor([&] {
    return Column(&GangRows::state) == QStringList{"removed", "Erase Flash Fail!", "removed"};
  }));
  EXPECT_TRUE(ButtonEnabled());
  EXPECT_TRUE(
      dialog->updateInfo()->text().endsWith(QStringLiteral("\n3 hubs: 1 failed, 2 removed")))
      << dialog->updateInfo()->text().toStdString();
  Press(Qt::Key_Return);
  ASSERT_TRUE(WaitUntilEnded()) << Result().toStdString();
  // The boards taken out had passed; the one left passes now.
  EXPECT_EQ(Result(), QStringLiteral("PASS"));
  EXPECT_EQ(Column(&GangRows::state), (QStringList{"removed", "PASS", "removed"}));
  EXPECT_EQ(CodeArea(bench->Flash(1)), folder.ReadBytes("fw.bin"));
}
