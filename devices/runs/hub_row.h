// What the dialog shows of one hub while it is updated on a thread of its own
// (a gang's row, a line station's slot), and the reporter that keeps it: the
// hub's device object reports there instead of to the process-wide result
// code, so that one hub's steps, progress and errors stay with that hub.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "devices/runs/run_views.h"
#include "hubaccess/reporter.h"

struct HubUpdateResult;

// Back to what a hub that is about to be updated shows: waiting, no progress,
// no error, nothing known of it after. Where it sits stays.
void ResetHubRow(GangHub& row);

// The row once the hub's update has ended: PASS (a hub that ran the file
// already with the firmware it was found with), or the failure and its text.
// `firmwareFound` is the firmware the hub ran when it was found; `stopped`:
// the operator's stop ended it; `removed`: its place was found empty when it
// failed (PinnedHub::LeftEmptyBy).
void EndHubRow(GangHub& row, const HubUpdateResult& result, const std::string& firmwareFound,
               bool stopped, bool removed);

// Where the reports of one hub's device object go: its errors become the
// hub's own result code, its steps and progress its row; the other
// notifications concern nobody but the hub. Its stop request is its owner's
// or the dialog's (the windows'). Used on the hub's thread only.
class HubRowReporter final : public Reporter {
 public:
  // Applies a change to the hub's row: the owner changes it under its lock
  // and tells its listener.
  using ChangeRow = std::function<void(const std::function<void(GangHub&)>& change)>;

  HubRowReporter(ChangeRow changeRow, std::function<bool()> ownerStop)
      : m_changeRow(std::move(changeRow)), m_ownerStop(std::move(ownerStop)) {}

  void Notify(uint32_t message, uintptr_t wParam, intptr_t lParam) override;
  uint32_t ResultCode() const override { return m_resultCode; }
  void SetResultCode(uint32_t code) override { m_resultCode = code; }

 protected:
  bool StopRequested() override;

 private:
  ChangeRow m_changeRow;
  std::function<bool()> m_ownerStop;
  uint32_t m_resultCode = 0;
};
