/*
 * Delivers an operation's notifications to the process's windows, keeps its result code in
 * g_dwErrorCode, and joins the two sources of a stop request.
 */
#include "hubaccess/reporter.h"

namespace {

class ProcessReports final : public Reporter {
 public:
  void Notify(uint32_t message, uintptr_t wParam, intptr_t lParam) override {
    // With a window in slot 1, g_dwErrorCode is not touched here, even for an error.
    if (g_notifyWindows[1] != nullptr) {
      g_notifyWindows[1]->PostNotification(message, wParam, lParam);
    } else if (message == WM_HUB_ERROR || message == WM_HUB_FATAL) {
      g_dwErrorCode = static_cast<uint32_t>(wParam);
    }
    for (int slot = 2; slot <= 4; ++slot) {
      if (g_notifyWindows[slot] != nullptr) {
        g_notifyWindows[slot]->PostNotification(message, wParam, lParam);
      }
    }
  }
  uint32_t ResultCode() const override { return g_dwErrorCode; }
  void SetResultCode(uint32_t code) override { g_dwErrorCode = code; }

 protected:
  bool StopRequested() override { return IsWindowStopRequested(); }
};

}  // namespace

bool Reporter::IsStopRequested() {
  // A raised signal settles the answer, so the receiver is not asked then.
  return IsStopSignalled() || StopRequested();
}

Reporter& ProcessReporter() {
  // Stateless: everything it reports to is the process's already.
  static ProcessReports reports;
  return reports;
}
