// The dialog of a continuous line station ("Parallel Update=2"): one row per
// slot, each slot taking the board put into it on its own, its verdict kept
// until the board is taken out, the counts of units per slot and in all, and
// the stop. A real window, the real worker and hub library, an emulated bench;
// the test is the operator who swaps the boards.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTest>

#include <string>
#include <vector>

#include "config/settings_file.h"
#include "emulator/media.h"
#include "files/file_helpers.h"
#include "res/strings.h"
#include "tests/support/firmware_image.h"
#include "tests/ui/dialog_fixture.h"
#include "ui/gang_rows.h"

using dialog_test::DialogTest;
using dialog_test::kCodeSize;

namespace {

class StationDialogTest : public DialogTest {
 protected:
  void OpenStation(int slots) {
    UseBench(slots, slots);
    UseSettings(WriteFirmware(), "", "Parallel Update=2\n");
  }

  GangRows* Rows() const { return dialog->gangRows(); }
  QString State(int slot) const { return Rows()->state(slot)->text(); }
  QString Units(int slot) const { return Rows()->units(slot)->text(); }

  bool RunsTheFile(int hub) {
    const std::vector<uint8_t> flash = bench->Flash(hub);
    return std::vector<uint8_t>(flash.begin(), flash.begin() + kCodeSize) ==
           folder.ReadBytes("fw.bin");
  }

  // The operator takes the board out of `slot` and puts in a new one that
  // runs old firmware.
  void SwapBoard(int slot) {
    bench->Plug(slot, false);
    ASSERT_TRUE(WaitFor([&] { return State(slot) == QLatin1String("empty"); }))
        << State(slot).toStdString();
    bench->Load(slot, qshub::emu::MediumKind::kFlash, testing_support::HubImage(0x0100));
    bench->Plug(slot, true);
  }
};

}  // namespace

TEST_F(StationDialogTest, EachSlotTakesItsBoardAndTheCountsGrowWithEveryUnit) {
  OpenStation(3);
  Open();
  ASSERT_TRUE(WaitFor([&] { return Rows() != nullptr && Rows()->rowCount() == 3; }));
  ASSERT_TRUE(WaitFor([&] {
    return State(0) == QLatin1String("PASS") && State(1) == QLatin1String("PASS") &&
           State(2) == QLatin1String("PASS");
  })) << State(0).toStdString()
      << State(1).toStdString() << State(2).toStdString();
  for (int slot = 0; slot < 3; ++slot) {
    SCOPED_TRACE(slot);
    EXPECT_EQ(Rows()->location(slot)->text(), QStringLiteral("%1: 2-%1").arg(slot + 1));
    EXPECT_EQ(Units(slot), QStringLiteral("1 passed, 0 failed"));
    EXPECT_TRUE(RunsTheFile(slot));
  }
  // The station keeps running: nobody waits for a batch.
  EXPECT_EQ(ButtonText(), QStringLiteral("Cancel"));
  EXPECT_EQ(Result(), QStringLiteral("Station running"));
  EXPECT_TRUE(dialog->updateInfo()->text().endsWith(QStringLiteral("Units: 3 passed, 0 failed")))
      << dialog->updateInfo()->text().toStdString();
  EXPECT_EQ(SlotLocations(), (std::vector<std::string>{"2-1", "2-2", "2-3"}));

  // The verdict stays while the board is in; a new board in slot 2 is a new
  // unit that the slot takes by itself, while the others keep theirs.
  SwapBoard(1);
  ASSERT_TRUE(WaitFor([&] { return Units(1) == QLatin1String("2 passed, 0 failed"); }))
      << Units(1).toStdString();
  EXPECT_EQ(State(1), QStringLiteral("PASS"));
  EXPECT_EQ(Units(0), QStringLiteral("1 passed, 0 failed"));
  EXPECT_TRUE(RunsTheFile(1));
  EXPECT_TRUE(dialog->updateInfo()->text().endsWith(QStringLiteral("Units: 4 passed, 0 failed")));
  Screenshot("station-counters");

  QTest::mouseClick(dialog->updateButton(), Qt::LeftButton);
  ASSERT_TRUE(WaitFor([&] { return Result() == QLatin1String("Stopped"); }))
      << Result().toStdString();
  ASSERT_TRUE(WaitFor([&] { return ButtonText() == QLatin1String("Update"); }));
  EXPECT_TRUE(Detail().contains(QStringLiteral("Units: 4 passed, 0 failed")))
      << Detail().toStdString();
  EXPECT_FALSE(ResultIsRed());
  EXPECT_FALSE(Ended()) << "a stopped station stays open for the next start";

  // Started again, the boards that stayed keep their verdicts and are not
  // counted again; a board swapped in since is a new unit, and the counts go
  // on from where they were.
  QTest::mouseClick(dialog->updateButton(), Qt::LeftButton);
  ASSERT_TRUE(WaitFor([&] { return Result() == QLatin1String("Station running"); }));
  SwapBoard(2);
  ASSERT_TRUE(WaitFor([&] { return Units(2) == QLatin1String("2 passed, 0 failed"); }))
      << Units(2).toStdString();
  EXPECT_EQ(Units(0), QStringLiteral("1 passed, 0 failed"));
  EXPECT_EQ(Units(1), QStringLiteral("2 passed, 0 failed"));
  EXPECT_EQ(State(0), QStringLiteral("PASS"));
  EXPECT_TRUE(dialog->updateInfo()->text().endsWith(QStringLiteral("Units: 5 passed, 0 failed")))
      << dialog->updateInfo()->text().toStdString();
}

TEST_F(StationDialogTest, ASlotThatFailsEveryTimeLeavesTheOthersAtWork) {
  OpenStation(3);
  bench->Set(1, "Fail.EraseFlash2", "always");
  Open();
  ASSERT_TRUE(WaitFor([&] {
    return Rows() != nullptr && State(0) == QLatin1String("PASS") &&
           State(1) == QLatin1String("Erase Flash Fail!") && State(2) == QLatin1String("PASS");
  }));
  EXPECT_EQ(Units(1), QStringLiteral("0 passed, 1 failed"));
  EXPECT_FALSE(RunsTheFile(1));
  // A new board in the failed slot fails too; one in another slot passes.
  SwapBoard(1);
  SwapBoard(2);
  ASSERT_TRUE(WaitFor([&] {
    return Units(1) == QLatin1String("0 passed, 2 failed") &&
           Units(2) == QLatin1String("2 passed, 0 failed");
  })) << Units(1).toStdString()
      << " " << Units(2).toStdString();
  EXPECT_TRUE(dialog->updateInfo()->text().endsWith(QStringLiteral("Units: 3 passed, 2 failed")));
  Screenshot("station-failed-slot");

  Press(Qt::Key_Return);  // Enter while it runs is Cancel
  ASSERT_TRUE(WaitFor([&] { return ButtonText() == QLatin1String("Update"); }));
  EXPECT_EQ(Result(), QStringLiteral("Stopped"));
  EXPECT_TRUE(Detail().contains(QStringLiteral("Slot 2 at 2-2: Erase Flash Fail!")))
      << Detail().toStdString();
  EXPECT_EQ(g_dwErrorCode, static_cast<uint32_t>(msg::kEraseFlashFail));
}

TEST_F(StationDialogTest, ABusyStationShowsEachSlotAtItsOwnStep) {
  OpenStation(4);
  // Held at a reset wait ("Wait Time" of the profile), some slots further on.
  clock.HoldAtSleep(7, 3);
  Open();
  ASSERT_TRUE(clock.WaitUntilHeld());
  QTest::qWait(100);
  Screenshot("station-busy");
  EXPECT_EQ(ButtonText(), QStringLiteral("Cancel"));
  clock.Release();
}

// Eight slots at work stay in sight whatever the screen and the font: on a
// small screen at 144 dpi or scale 1.5 (run on a real X server too) the
// Result box gives way, not the rows, and the lines under the result keep the
// window's own font. Also the picture of a stopped station with failures.
TEST_F(StationDialogTest, TheWindowFitsTheScreenWithEightSlotsInSight) {
  OpenStation(8);
  bench->Set(1, "Fail.EraseFlash2", "always");
  Open();
  ASSERT_TRUE(WaitFor([&] {
    if (Rows() == nullptr || Rows()->rowCount() != 8) return false;
    for (int slot = 0; slot < 8; ++slot) {
      if (State(slot) != QLatin1String(slot == 1 ? "Erase Flash Fail!" : "PASS")) return false;
    }
    return true;
  }));
  Press(Qt::Key_Return);
  ASSERT_TRUE(WaitFor([&] { return ButtonText() == QLatin1String("Update"); }));
  QTest::qWait(50);

  const QRect screen = dialog->screen()->availableGeometry();
  EXPECT_TRUE(screen.contains(dialog->frameGeometry()))
      << dialog->frameGeometry().width() << "x" << dialog->frameGeometry().height() << " on "
      << screen.width() << "x" << screen.height();
  EXPECT_FALSE(Rows()->verticalScrollBar()->isVisible()) << "every slot shows";
  EXPECT_LE(Rows()->widget()->sizeHint().height(), Rows()->viewport()->height());
  EXPECT_TRUE(dialog->rect().contains(Rows()->geometry()));
  const QLabel* detail = dialog->findChild<QLabel*>(QStringLiteral("resultDetail"));
  ASSERT_NE(detail, nullptr);
  EXPECT_TRUE(detail->isVisible());
  EXPECT_GE(QFontInfo(detail->font()).pixelSize(), QFontInfo(dialog->font()).pixelSize());
  EXPECT_TRUE(Detail().contains(QStringLiteral("Units: 7 passed, 1 failed")))
      << Detail().toStdString();
  Screenshot(dialog->logicalDpiY() > 96 || dialog->devicePixelRatioF() > 1.0
                 ? "station-stopped-large"
                 : "station-stopped");
}

// Closing the window while boards are being written stops them: the slots
// show the stop, and the program's result is no success.
TEST_F(StationDialogTest, ClosingMidUpdateStopsTheUnitsAndIsNoSuccess) {
  OpenStation(2);
  // Held in the wait after its reset into ROM code: that board is mid-update
  // whatever the other one does meanwhile.
  clock.HoldAtSleep(7, 1);
  Open();
  ASSERT_TRUE(clock.WaitUntilHeld());
  Press(Qt::Key_Escape);
  clock.Release();
  ASSERT_TRUE(WaitFor([&] { return Ended(); }));
  EXPECT_NE(g_dwErrorCode, 0u);
  bool stopped = false;
  for (int slot = 0; slot < 2; ++slot) stopped = stopped || State(slot) == QLatin1String("stopped");
  EXPECT_TRUE(stopped) << State(0).toStdString() << " " << State(1).toStdString();
}

// A record that cannot take the lines is said in red, and the station starts
// no new unit until it can again; then it goes on by itself.
TEST_F(StationDialogTest, ARecordThatCannotBeWrittenIsRedAndHoldsTheStation) {
  OpenStation(1);
  const std::string csv = GetModuleDir() + "Ambrevo-results.csv";
  ASSERT_EQ(::mkdir(csv.c_str(), 0755), 0);
  Open();
  ASSERT_TRUE(WaitFor([&] { return Result() == QLatin1String("Record not written"); }))
      << Result().toStdString();
  EXPECT_TRUE(ResultIsRed());
  EXPECT_TRUE(Detail().contains(QStringLiteral("No update starts until then")))
      << Detail().toStdString();
  EXPECT_EQ(State(0), QStringLiteral("PASS"));
  bench->Plug(0, false);
  ASSERT_TRUE(WaitFor([&] { return State(0) == QLatin1String("empty"); }));
  bench->Load(0, qshub::emu::MediumKind::kFlash, testing_support::HubImage(0x0100));
  bench->Plug(0, true);
  QTest::qWait(300);
  EXPECT_EQ(Units(0), QStringLiteral("1 passed, 0 failed"));

  ASSERT_EQ(::rmdir(csv.c_str()), 0);
  ASSERT_TRUE(WaitFor([&] { return Units(0) == QLatin1String("2 passed, 0 failed"); }))
      << Units(0).toStdString();
  EXPECT_EQ(Result(), QStringLiteral("Station running"));
  EXPECT_FALSE(ResultIsRed());
}
