// The reporting protocol shared by every operation: the result code, the
// notification messages, the four receiving-window slots and the posting rule.
// It sits below the device operations (which report through their reporter,
// reporter.h) and the hub search, so it lives here rather than with the front
// ends.
#pragma once

#include <cstdint>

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

// Where a progress bar stands at least once an update has reached `step`, so
// that it moves from the first step on, before the flash shares (20 to 90)
// begin; 0 for no step.
uint32_t StepProgressFloor(uint32_t step);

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
// The posting rule (ProcessReporter, reporter.h): a window in slot 1 receives
// a notification and keeps the result code itself; without one, an error
// (1044, 1045) becomes g_dwErrorCode. Slots 2 to 4 receive every
// notification.
extern NotifyWindow* g_notifyWindows[5];

// The stop request of the first filled slot, in slot order; false when no
// window is registered. A gang hub's reporter honours the dialog's Cancel
// through it.
bool IsWindowStopRequested();

// True once SIGINT or SIGTERM arrived during an operation
// (platform/stop_signals.h). The first call that sees the signal tells the
// console that the operation stops.
bool IsStopSignalled();

// Empties slots 1 and 2 (shutdown).
void ClearNotifySlots();

// Progress callback handed to the hub library's own update operations; posts
// to slot 2 only.
void MultiHubProgress(QsHubProgressRecordAbi* record);
