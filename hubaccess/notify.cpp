#include "hubaccess/notify.h"

#include "console/console_write.h"
#include "platform/stop_signals.h"
#include "res/strings.h"

volatile uint32_t g_dwErrorCode = 0;
NotifyWindow* g_notifyWindows[5] = {nullptr, nullptr, nullptr, nullptr, nullptr};

namespace {

// Told once, at the first check that sees the stop signal: the flow stops
// right there. Without a console (dialog mode) nothing is written.
void AnnounceSignalStop() {
  ConsoleFinishLine();
  ConsoleWrite(
      "Stop requested: the operation is stopping. A stopped flash update leaves the hub in "
      "ROM code, ready to be updated again.\r\n",
      false, kConsoleCyan);
}

}  // namespace

bool IsStopSignalled() {
  // SIGINT or SIGTERM stop the flows in both modes, whether or not a window
  // is registered.
  if (!platform::IsStopSignalRaised()) return false;
  if (platform::TakeStopSignalNotice()) AnnounceSignalStop();
  return true;
}

bool IsWindowStopRequested() {
  for (int slot = 1; slot <= 4; ++slot) {
    if (g_notifyWindows[slot] != nullptr) return g_notifyWindows[slot]->IsStopRequested();
  }
  return false;
}

void ClearNotifySlots() {
  g_notifyWindows[1] = nullptr;
  g_notifyWindows[2] = nullptr;
}

void MultiHubProgress(QsHubProgressRecordAbi* record) {
  NotifyWindow* window = g_notifyWindows[2];
  if (record == nullptr || window == nullptr) return;
  if (record->field[1] != 0) {
    window->PostNotification(WM_HUB_STATUS, msg::kShowFwVer,
                             static_cast<intptr_t>(record->field[1]));
  } else if (record->field[3] != 0) {
    window->PostNotification(WM_HUB_PROGRESS, record->field[3], 0);
  } else {
    window->PostNotification(WM_HUB_PROGRESS_RANGE, record->field[2], 0);
  }
}

uint32_t StepProgressFloor(uint32_t step) {
  switch (step) {
    case kStepCheck:
      return 2;
    case kStepRomCode:
      return 5;
    case kStepPrepare:
      return 10;
    case kStepErase:
      return 15;
    case kStepWrite:
      return 20;
    case kStepVerify:
      return 55;
    case kStepTag:
      return 90;
    case kStepRestart:
      return 92;
    case kStepRecheck:
      return 96;
    default:
      return 0;
  }
}
