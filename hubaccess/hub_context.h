// The reporting target of one hub's flow in a gang update, where several hubs
// are updated at the same time, each by a thread of its own with a device
// object of its own. While a context is installed on a thread, every report of
// that thread's flow (errors, progress, notices, the stop request and the
// result code, notify.h) goes to the context instead of the process-wide
// result code and windows: the flows stay as they are, and one hub's reports
// never mix with another's. Without a context nothing changes.
#pragma once

#include <cstdint>

class HubContext {
 public:
  virtual ~HubContext() = default;

  // Every notification of the flow, on the hub's own thread, after errors
  // (1044, 1045) have been recorded in ResultCode().
  virtual void OnNotice(uint32_t message, uintptr_t wParam, intptr_t lParam) = 0;
  // The stop request of this hub's flow; the stop signals are checked before.
  virtual bool IsStopRequested() = 0;

  // The hub's own result code: 0, or the last error its flow reported. Read
  // and written on the hub's thread only; the runner reads it after joining.
  uint32_t ResultCode() const { return m_resultCode; }
  void SetResultCode(uint32_t code) { m_resultCode = code; }

 private:
  uint32_t m_resultCode = 0;
};

// The context of the calling thread, null when none is installed.
HubContext* CurrentHubContext();

// Installs `context` on the calling thread for the guard's lifetime and puts
// back the one it found.
class ScopedHubContext {
 public:
  explicit ScopedHubContext(HubContext& context);
  ~ScopedHubContext();
  ScopedHubContext(const ScopedHubContext&) = delete;
  ScopedHubContext& operator=(const ScopedHubContext&) = delete;

 private:
  HubContext* m_previous;
};
