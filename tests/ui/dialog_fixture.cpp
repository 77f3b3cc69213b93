#include "tests/ui/dialog_fixture.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QLabel>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string>

#include "config/settings_file.h"
#include "devices/device_selection.h"
#include "hubaccess/notify.h"
#include "ui/vek_thread.h"

namespace dialog_test {

HoldingClock::HoldingClock() : windowThread_(std::this_thread::get_id()) {
  platform::SetClock(this);
}

HoldingClock::~HoldingClock() {
  Release();
  platform::SetClock(nullptr);
}

uint32_t HoldingClock::TickMs() {
  return static_cast<uint32_t>(nowMs_.load());
}

void HoldingClock::SleepMs(uint32_t ms) {
  if (std::this_thread::get_id() == windowThread_) {
    if (onWindowSleep) onWindowSleep();
    nowMs_ += ms;
    return;
  }
  std::unique_lock<std::mutex> lock(mutex_);
  if (holdCountdown_ > 0 && ms == holdAtMs_ && --holdCountdown_ == 0) {
    holding_ = true;
    someoneHeld_ = false;
  }
  if (holding_) {
    someoneHeld_ = true;
    // A test that forgets to release must not hang the run.
    released_.wait_for(lock, std::chrono::seconds(120), [this] { return !holding_; });
  }
  nowMs_ += ms;
}

void HoldingClock::Hold() {
  std::lock_guard<std::mutex> lock(mutex_);
  holding_ = true;
  someoneHeld_ = false;
}

void HoldingClock::HoldAtSleep(uint32_t ms, int occurrence) {
  std::lock_guard<std::mutex> lock(mutex_);
  holdAtMs_ = ms;
  holdCountdown_ = occurrence;
  someoneHeld_ = false;
}

void HoldingClock::Release() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    holding_ = false;
  }
  released_.notify_all();
}

bool HoldingClock::WaitUntilHeld() {
  return QTest::qWaitFor(
      [this] {
        std::lock_guard<std::mutex> lock(mutex_);
        return someoneHeld_;
      },
      60000);
}

DialogTest::DialogTest() {
  g_dwErrorCode = 0;
  g_nProjectType = PROJECT_FLASH;
  g_nBusType = BUS_USB;
  g_pDevice = &device;
  UseBench(1, 1);
}

void DialogTest::UseBench(int hubs, int hubCount) {
  // Hubs that report their version and serial where the profile's vendor
  // block has them, so that an updated hub checks out against the file.
  bench.reset();  // its end unsets QSHUB_BENCH, so it goes before the new one
  bench = testing_support::MultiHubBench(hubs);
  profile.reset();  // it restores the profile before it on its way out
  profile = std::make_unique<testing_support::ProfileScope>(
      testing_support::MultiHubProfile("HUB Count=" + std::to_string(hubCount) + "\n"),
      testing_support::kMultiHubIcName);
}

void DialogTest::UseSettings(const std::string& downloadFile, const std::string& title,
                             const std::string& more) {
  std::string text = "[Ambrevo Config]\nDownload File=" + downloadFile + "\n";
  if (!title.empty()) text += "Title=" + title + "\n";
  text += more;
  folder.WriteText("config.ini", text);
  LoadSettingsFileFrom(folder.path());
}

std::string DialogTest::WriteFirmware() {
  folder.WriteBytes("fw.bin", testing_support::HubImage(0x0301));
  return folder / "fw.bin";
}

void DialogTest::Open(const std::string& libraryFolder) {
  dialog = std::make_unique<CPatchPkgDlg>();
  QObject::connect(dialog.get(), &QDialog::finished, [this] { ended_ = true; });
  g_notifyWindows[2] = dialog.get();
  g_pWorkerThread = new CVekThread(
      libraryFolder.empty() ? testing_support::BuiltBinFolder() : libraryFolder, dialog.get());
  g_pWorkerThread->CreateThread();
  dialog->Create();
}

void DialogTest::TearDown() {
  clock.Release();
  if (dialog && !ended_) {
    // Closed as a user would, so that the worker ends and the library goes.
    dialog->close();
    EXPECT_TRUE(WaitUntilEnded()) << "the dialog did not close";
  }
  delete g_pWorkerThread;
  g_pWorkerThread = nullptr;
  dialog.reset();
  g_notifyWindows[2] = nullptr;
  g_pDevice = nullptr;
  SaveSettingsFile();
}

bool DialogTest::WaitFor(const std::function<bool()>& done, int ms) {
  return QTest::qWaitFor(done, ms);
}

void DialogTest::Press(int key) {
  QTest::keyClick(dialog.get(), static_cast<Qt::Key>(key));
}

void DialogTest::AnswerNextModal(const std::function<void(QWidget*)>& onBox) {
  auto* poll = new QTimer(dialog.get());
  QObject::connect(poll, &QTimer::timeout, [poll, onBox] {
    QWidget* box = QApplication::activeModalWidget();
    if (box == nullptr) return;
    poll->stop();
    poll->deleteLater();
    onBox(box);
    if (auto* modal = qobject_cast<QDialog*>(box)) modal->accept();
  });
  poll->start(5);
}

QString DialogTest::Result() const {
  return dialog->result()->text();
}

bool SaveScreenshot(QWidget* window, const char* state) {
  QDir().mkpath(QStringLiteral(AMBREVO_SCREENSHOT_DIR));
  return window->grab().save(
      QStringLiteral(AMBREVO_SCREENSHOT_DIR "/dialog-%1.png").arg(QLatin1String(state)), "PNG");
}

void DialogTest::Screenshot(const char* state) {
  QTest::qWait(50);
  EXPECT_TRUE(SaveScreenshot(dialog.get(), state)) << state;
}

QString DialogTest::Detail() const {
  return dialog->resultDetail()->isVisible() ? dialog->resultDetail()->text() : QString();
}

QColor DialogTest::ResultColour() const {
  return dialog->result()->palette().color(QPalette::WindowText);
}

namespace {

double Luminance(const QColor& c) {
  auto linear = [](int v) {
    const double x = v / 255.0;
    return x <= 0.04045 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * linear(c.red()) + 0.7152 * linear(c.green()) + 0.0722 * linear(c.blue());
}

bool Readable(const QLabel* label) {
  const double text = Luminance(label->palette().color(QPalette::WindowText));
  const double back = Luminance(label->palette().color(QPalette::Window));
  return (std::max(text, back) + 0.05) / (std::min(text, back) + 0.05) >= 3.0;
}

}  // namespace

bool DialogTest::ResultIsGreen() const {
  const QColor c = ResultColour();
  return Readable(dialog->result()) && c.green() > 2 * std::max(c.red(), c.blue()) + 40;
}

bool DialogTest::ResultIsRed() const {
  const QColor c = ResultColour();
  return Readable(dialog->result()) && c.red() > 2 * std::max(c.green(), c.blue()) + 40;
}

bool DialogTest::ResultIsNeutral() const {
  return ResultColour() == dialog->palette().color(QPalette::WindowText);
}

QString DialogTest::ButtonText() const {
  return dialog->updateButton()->text();
}

bool DialogTest::ButtonEnabled() const {
  return dialog->updateButton()->isEnabled();
}

}  // namespace dialog_test

// The window tests need an application object before the first test, on the
// offscreen platform whatever the environment says, unless a run on a real
// display (an X server) asks for it by AMBREVO_TEST_DISPLAY=1.
int main(int argc, char** argv) {
  const char* real = std::getenv("AMBREVO_TEST_DISPLAY");
  if (real == nullptr || std::string(real) != "1") setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

// Qt 6 is not built with ThreadSanitizer: the locks inside Qt (futex-based)
// are invisible to it, so the memory that Qt's own code hands from thread to
// thread (its posted-event list, its thread pool's tasks) through libc calls
// looks unsynchronised. Those libc calls made from Qt's libraries are left
// out; every access of ours stays checked.
extern "C" const char* __tsan_default_suppressions() {
  return "called_from_lib:libQt6Core.so.6\n"
         "called_from_lib:libQt6Gui.so.6\n"
         "called_from_lib:libQt6Widgets.so.6\n";
}
