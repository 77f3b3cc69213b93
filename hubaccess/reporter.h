// Where the reports of a device operation go: its errors (which set a result
// code), progress, steps, hub status notices and texts, and where its stop
// request comes from. Each device object holds one (CVekFun::SetReporter),
// so a reader sees where a flow reports without knowing which thread runs it:
// by default the process's (ProcessReporter: the process-wide result code and
// the windows of the notification slots, notify.h), in a gang update the
// hub's own row (devices/runs/gang_update.h).
#pragma once

#include <cstdint>
#include <string>

#include "hubaccess/notify.h"

class Reporter {
 public:
  virtual ~Reporter() = default;

  // Every notification of an operation. An error (1044, 1045) also becomes
  // the result code, as the receiver's rule says. For WM_HUB_TEXT the wParam
  // is the address of a text that lives only for the call.
  virtual void Notify(uint32_t message, uintptr_t wParam, intptr_t lParam) = 0;
  // 0, or the last error reported.
  virtual uint32_t ResultCode() const = 0;
  virtual void SetResultCode(uint32_t code) = 0;

  // The stop signals (SIGINT, SIGTERM) first, then the receiver's own
  // request. The first call that sees a signal tells the console that the
  // operation stops.
  bool IsStopRequested();

  // Shorthands of Notify.
  void ReportError(uint32_t id) { Notify(WM_HUB_ERROR, id, 0); }
  void ReportFatal(uint32_t id) { Notify(WM_HUB_FATAL, id, 0); }
  void ReportSuccess(uint32_t id) { Notify(WM_HUB_SUCCESS, id, 0); }
  void ReportProgress(uint32_t percent) { Notify(WM_HUB_PROGRESS, percent, 0); }
  void ReportStep(HubStep step) { Notify(WM_HUB_STEP, step, 0); }
  // `text` needs to live only for the call: receivers keep a copy.
  void ReportText(const std::string& text, intptr_t kind = kTextLine) {
    Notify(WM_HUB_TEXT, reinterpret_cast<uintptr_t>(text.c_str()), kind);
  }

 protected:
  // The stop request of the receiver, signals aside.
  virtual bool StopRequested() = 0;
};

// The reports of the process: the posting rule of notify.h, the result code
// g_dwErrorCode, and the stop request of the windows (IsWindowStopRequested).
// It holds no state of its own.
Reporter& ProcessReporter();

// An operation that tries a step again on its own marks the result code
// before its first attempt. When a later attempt succeeds, the errors of the
// attempts it made good are taken back out of the result code, so that the
// command ends as it ended on the hub: with success. The notifications of
// those errors have been posted already and stay posted; errors reported
// before the mark (an earlier operation of a dialog run) stay in the result
// code.
//
// When every attempt failed, the command ends with the error of the step that
// failed first: a later attempt mostly fails over what the first one left
// behind (a hub that lost its power and started again, say), and the first
// failure is the one that tells the operator what happened to the hub.
class RetriedAttempts {
 public:
  explicit RetriedAttempts(Reporter& reporter)
      : reporter_(reporter), marked_(reporter.ResultCode()), first_(marked_) {}
  // Called once the first attempt has ended in a failure.
  void FirstFailed() { first_ = reporter_.ResultCode(); }
  void Succeeded() { reporter_.SetResultCode(marked_); }
  void AllFailed() {
    // A first attempt that reported nothing (a stop) leaves the later error.
    if (first_ != marked_) reporter_.SetResultCode(first_);
  }

 private:
  Reporter& reporter_;
  uint32_t marked_;
  uint32_t first_;
};
