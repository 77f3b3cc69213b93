// The reporting protocol shared by every operation: the result code, the
// notification messages, the four receiving-window slots and the posting rule.
// It sits below the device operations (which report through it) and the hub
// search (which reads the stop request through it), so it lives here rather
// than with the front ends.
#pragma once

#include <cstdint>
#include <string>

#include "hubaccess/hub_lib_types.h"

// Process result code: 0, or the id of the last error reported.
extern volatile uint32_t g_dwErrorCode;

enum : uint32_t {
  WM_HUB_OPENED = 1041,
  WM_HUB_EXIT = 1042,
  WM_HUB_PROGRESS = 1043,
  WM_HUB_ERROR = 1044,
  WM_HUB_FATAL = 1045,
  WM_HUB_SUCCESS = 1046,
  WM_HUB_PROGRESS_RANGE = 1047,
  WM_HUB_FILE_LOADED = 1050,
  WM_HUB_STATUS = 1052,
  WM_HUB_UPDATE_DONE = 1053,
  // Our own, beyond the original set: the step an update has begun
  // (wParam: HubStep), and the end of a dialog update run whatever its
  // outcome (wParam: the run's result), so that a run stopped without an
  // error of its own still ends in the window.
  WM_HUB_STEP = 1054,
  WM_HUB_RUN_ENDED = 1055,
  WM_HUB_TEXT = 1266,
};

// What a WM_HUB_TEXT line is, in its lParam: a line to show as it is (the
// port test's lines, a hub that cannot be opened, why a file did not load),
// or the name of the hub an update now works on ("Hub 2 of 3 at 1-1.2"),
// empty when it works on none.
enum : intptr_t {
  kTextLine = 0,
  kTextCurrentHub = 1,
};

// The steps of a firmware update, in their order.
enum HubStep : uint32_t {
  kStepCheck = 1,  // reading the hub's firmware version and serial
  kStepRomCode,    // restarting the hub into ROM code
  kStepPrepare,    // reading the flash for tags of the old firmware
  kStepErase,
  kStepWrite,
  kStepVerify,   // reading back and comparing
  kStepTag,      // writing the tag that makes the new firmware bootable
  kStepRestart,  // restarting the hub into the new firmware
  kStepRecheck,  // reading the restarted hub's version and serial
};

// A window that receives posted notifications and carries a stop request.
// PostNotification must be safe to call from any thread; for WM_HUB_TEXT the
// wParam is the address of a NUL-terminated text that is valid only during
// the call, so a receiver that keeps it copies it.
class NotifyWindow {
 public:
  virtual ~NotifyWindow() = default;
  virtual void PostNotification(uint32_t message, uintptr_t wParam, intptr_t lParam) = 0;
  // Reads the stop flag under the window's own lock.
  virtual bool IsStopRequested() = 0;
};

// Slots 1 to 4; index 0 is unused so that slot numbers read as in the text.
extern NotifyWindow* g_notifyWindows[5];

// The posting rule. On a thread with a hub context (hub_context.h) the
// notification goes to that context alone, which records the errors in the
// hub's own result code; the process-wide code and the windows are left alone.
void NotifyAll(uint32_t message, uintptr_t wParam, intptr_t lParam);

// The result code the calling thread's reports go to: its hub context's, or
// g_dwErrorCode without one.
uint32_t CurrentResultCode();
void SetCurrentResultCode(uint32_t code);

// Shorthands used by the operations.
inline void ReportError(uint32_t id) {
  NotifyAll(WM_HUB_ERROR, id, 0);
}
inline void ReportFatal(uint32_t id) {
  NotifyAll(WM_HUB_FATAL, id, 0);
}
inline void ReportSuccess(uint32_t id) {
  NotifyAll(WM_HUB_SUCCESS, id, 0);
}
inline void ReportProgress(uint32_t percent) {
  NotifyAll(WM_HUB_PROGRESS, percent, 0);
}
inline void ReportStep(HubStep step) {
  NotifyAll(WM_HUB_STEP, step, 0);
}
// `text` needs to live only for the call: receivers keep a copy.
inline void ReportText(const std::string& text, intptr_t kind = kTextLine) {
  NotifyAll(WM_HUB_TEXT, reinterpret_cast<uintptr_t>(text.c_str()), kind);
}

// An operation that tries a step again on its own marks the result code
// before its first attempt. When a later attempt succeeds, the errors of the
// attempts it made good are taken back out of the result code, so that the
// command ends as it ended on the hub: with success. The notifications of
// those errors have been posted already and stay posted; errors reported
// before the mark (an earlier operation of a dialog run) stay in the result
// code.
class RetriedAttempts {
 public:
  RetriedAttempts() : marked_(CurrentResultCode()) {}
  void Succeeded() { SetCurrentResultCode(marked_); }

 private:
  uint32_t marked_;
};

// True once SIGINT or SIGTERM arrived during an operation
// (platform/stop_signals.h); otherwise the stop request of the calling
// thread's hub context when one is installed, else that of the windows
// (IsWindowStopRequested). The first call that sees the signal tells the
// console that the operation stops.
bool IsStopRequested();

// The stop request of the first filled slot, in slot order; false when no
// window is registered. A hub context that honours the dialog's Cancel asks
// this.
bool IsWindowStopRequested();

// Empties slots 1 and 2 (shutdown).
void ClearNotifySlots();

// Progress callback handed to the hub library's own update operations; posts
// to slot 2 only.
void MultiHubProgress(QsHubProgressRecordAbi* record);
