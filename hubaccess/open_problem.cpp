#include "hubaccess/open_problem.h"

const char* const kHubUdevRulePath = "/usr/lib/udev/rules.d/70-ambrevo-hubs.rules";

std::string OpenProblemLine(uint32_t kind, const std::string& hub, uint32_t holder) {
  const std::string which = "Hub at " + (hub.empty() ? std::string("an unknown port") : hub);
  switch (kind) {
    case kOpenNoHub:
      return "";
    case kOpenNoPermission:
      return which + " cannot be opened: no permission. Install the udev rule " + kHubUdevRulePath +
             " (or run as root), then plug the hub in again.\r\n";
    case kOpenBusy:
      return which + " is in use by another process" +
             (holder != 0 ? " (process " + std::to_string(holder) + ")" : std::string()) +
             "; it was left alone. Wait until that process has finished.\r\n";
    default:
      return which + " is there but cannot be opened.\r\n";
  }
}
