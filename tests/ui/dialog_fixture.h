// What a dialog test runs on: the patch-package dialog as a real window on Qt's
// offscreen platform, in notification slot 2, with the real worker bound to
// the built hub library (or to a folder without one), a fast emulated bench,
// an IC profile, a settings file and a firmware file. The program's waits run
// on a virtual clock whose worker-side sleeps can be held, so that a test can
// act while an update is under way.
#pragma once

#include <gtest/gtest.h>

#include <QWidget>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "devices/device_classes.h"
#include "tests/devices/multi_hub_rig.h"
#include "tests/support/bench_rig.h"
#include "tests/support/program_folder_scope.h"
#include "ui/patch_pkg_dlg.h"

namespace dialog_test {

// Virtual time like testing_support::VirtualClock; besides, while held, a
// sleep on any thread but the window's waits until the hold is released, and
// a hook sees every sleep of the window's thread before it
// advances the time.
class HoldingClock final : public platform::Clock {
 public:
  HoldingClock();
  ~HoldingClock() override;

  uint32_t TickMs() override;
  void SleepMs(uint32_t ms) override;
  platform::LocalTime Now() override { return {}; }

  void Hold();
  // Holds the worker at its `occurrence`-th sleep of `ms`, counted from now,
  // instead of at its next sleep.
  void HoldAtSleep(uint32_t ms, int occurrence);
  void Release();
  // Waits (processing window events) until a worker sleep is held.
  bool WaitUntilHeld();
  uint64_t ElapsedMs() const { return nowMs_; }

  std::function<void()> onWindowSleep;

 private:
  std::thread::id windowThread_;
  std::atomic<uint64_t> nowMs_{1000};
  std::mutex mutex_;
  std::condition_variable released_;
  bool holding_ = false;
  bool someoneHeld_ = false;
  uint32_t holdAtMs_ = 0;
  int holdCountdown_ = 0;
};

constexpr uint32_t kCodeSize = 0x10000;

// Saves what `window` shows as screenshots/dialog-<state>.png of the build: the
// README's pictures and a look by eye at each state a test drives.
bool SaveScreenshot(QWidget* window, const char* state);

class DialogTest : public ::testing::Test {
 protected:
  DialogTest();
  void TearDown() override;

  // Writes config.ini with these entries of "Ambrevo Config" (and the lines
  // `more`) and loads it.
  void UseSettings(const std::string& downloadFile, const std::string& title = "",
                   const std::string& more = "");
  // The firmware file in the test folder, version 0x0301 with the bench
  // hubs' serial, tagged.
  std::string WriteFirmware();
  // Starts the worker (bound to the library of `libraryFolder`, the build's by
  // default) and creates the dialog.
  void Open(const std::string& libraryFolder = "");
  // Processes window events until `done` holds; false after `ms` of real time.
  bool WaitFor(const std::function<bool()>& done, int ms = 60000);
  // True once the dialog has closed itself (after the worker's 1042).
  bool Ended() const { return ended_; }
  bool WaitUntilEnded() {
    return WaitFor([this] { return Ended(); });
  }
  // Presses a key on the dialog as a user would.
  void Press(int key);
  // Runs `onBox` on the next modal box (message box or About box) while it is
  // open, then closes it with its default button.
  void AnswerNextModal(const std::function<void(QWidget*)>& onBox);

  QString Result() const;
  // The context under the result text, empty when none is shown.
  QString Detail() const;
  QColor ResultColour() const;
  // The result in green, or red, readable at a glance on the box's
  // background (a contrast of at least 3:1), or in the ordinary text colour.
  bool ResultIsGreen() const;
  bool ResultIsRed() const;
  bool ResultIsNeutral() const;
  QString ButtonText() const;
  bool ButtonEnabled() const;

  // The dialog once the events pending now are handled.
  void Screenshot(const char* state);

  // First, so that it outlives every part that writes beside the program.
  testing_support::ProgramFolderScope programFolder;
  testing_support::TempFolder folder;
  std::unique_ptr<testing_support::BenchRig> bench;
  HoldingClock clock;
  std::unique_ptr<testing_support::ProfileScope> profile;
  CFlashInfo_USB device;
  std::unique_ptr<CPatchPkgDlg> dialog;

  // Uses a profile with this "HUB Count" and a bench of this many hubs (one
  // and 1 unless a test says otherwise); call before Open.
  void UseBench(int hubs, int hubCount);

 private:
  bool ended_ = false;
};

}  // namespace dialog_test
