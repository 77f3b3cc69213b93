#include "devices/runs/run_views.h"

#include "res/strings.h"

bool GangHubFailed(const GangHub& view) {
  if (view.state == GangHubState::kPass) return false;
  // A board that passed and was taken out afterwards passed.
  return view.state != GangHubState::kRemoved || view.errorCode != 0;
}

GangCounts CountGang(const std::vector<GangHub>& hubs) {
  GangCounts counts;
  for (const GangHub& h : hubs) {
    switch (h.state) {
      case GangHubState::kPass:
        ++counts.passed;
        break;
      case GangHubState::kFailed:
        ++counts.failed;
        break;
      case GangHubState::kStopped:
        ++counts.stopped;
        break;
      case GangHubState::kRemoved:
        ++counts.removed;
        break;
      case GangHubState::kWaiting:
        // A board put back after its place was found empty waits for Update.
        ++(h.errorCode != 0 ? counts.failed : counts.busy);
        break;
      default:
        ++counts.busy;
        break;
    }
  }
  return counts;
}

RunSummary SummarizeGang(const std::vector<GangHub>& hubs) {
  RunSummary summary;
  for (size_t n = 0; n < hubs.size(); ++n) {
    const GangHub& hub = hubs[n];
    if (hub.state == GangHubState::kPass ||
        (hub.state == GangHubState::kRemoved && hub.errorCode == 0)) {
      ++summary.counts.passed;
      continue;
    }
    UnitFailure failure;
    failure.slot = n;
    failure.location = hub.location;
    failure.serial = hub.serial;
    // A hub never run has no error of its own: it was not found.
    failure.code = hub.errorCode != 0 ? hub.errorCode : msg::kDetectDeviceFail;
    failure.stopped = hub.state == GangHubState::kStopped;
    failure.removed = hub.removed;
    ++(failure.stopped ? summary.counts.stopped : summary.counts.failed);
    summary.failures.push_back(failure);
  }
  return summary;
}
