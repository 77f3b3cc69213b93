#include "devices/runs/hub_row.h"

#include <algorithm>
#include <utility>

#include "devices/hub_update.h"
#include "res/strings.h"

namespace {

// The row's state for a step of the update; the state it had for a step that
// changes nothing the row shows.
GangHubState StateOfStep(uint32_t step, GangHubState current) {
  switch (step) {
    case kStepRomCode:
      return GangHubState::kRomCode;
    case kStepPrepare:
      return GangHubState::kReading;
    case kStepErase:
      return GangHubState::kErasing;
    case kStepWrite:
      return GangHubState::kWriting;
    case kStepVerify:
    case kStepTag:
    case kStepRestart:
    case kStepRecheck:
      return GangHubState::kVerifying;
    default:
      return current;
  }
}

}  // namespace

void ResetHubRow(GangHub& row) {
  const GangHub fresh;
  row.progress = fresh.progress;
  row.step = fresh.step;
  row.state = fresh.state;
  row.errorCode = fresh.errorCode;
  row.errorText.clear();
  row.removed = false;
  row.firmwareAfter.clear();
}

void EndHubRow(GangHub& row, const HubUpdateResult& result, const std::string& firmwareFound,
               bool stopped, bool removed) {
  switch (result.end) {
    case HubUpdateEnd::kAlreadyCurrent:
      // Counted without an update, as one after another.
      row.firmwareAfter = firmwareFound;
      row.progress = 100;
      row.state = GangHubState::kPass;
      break;
    case HubUpdateEnd::kUpdated:
      row.firmwareAfter = result.after.firmware;
      row.state = GangHubState::kPass;
      break;
    case HubUpdateEnd::kFailed:
      if (result.after.found) row.firmwareAfter = result.after.firmware;
      row.state = stopped ? GangHubState::kStopped : GangHubState::kFailed;
      row.errorCode = result.code;
      row.errorText = LoadStringTextOneLine(result.code);
      row.removed = !stopped && removed;
      if (row.removed) row.errorText += " The hub was removed during its update.";
      if (!stopped && !result.detail.empty()) row.errorText += " " + result.detail;
      break;
  }
}

void HubRowReporter::Notify(uint32_t message, uintptr_t wParam, intptr_t /*lParam*/) {
  if (message == WM_HUB_ERROR || message == WM_HUB_FATAL) {
    m_resultCode = static_cast<uint32_t>(wParam);
  } else if (message == WM_HUB_PROGRESS) {
    const uint32_t percent = static_cast<uint32_t>(std::min<uintptr_t>(wParam, 100));
    m_changeRow([&](GangHub& row) { row.progress = percent; });
  } else if (message == WM_HUB_STEP) {
    const uint32_t step = static_cast<uint32_t>(wParam);
    m_changeRow([&](GangHub& row) {
      row.state = StateOfStep(step, row.state);
      row.step = step;
      row.progress = std::max(row.progress, StepProgressFloor(step));
    });
  }
}

bool HubRowReporter::StopRequested() {
  return m_ownerStop() || IsWindowStopRequested();
}
