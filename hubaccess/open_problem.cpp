/*
 * Turns a refused open into one line for the user, ending in CR LF. OpenProblemLine picks the
 * wording by kind; for a permission refusal alone it looks at the system, cutting the device node
 * out of the hub's name and searching the rule folders. PermissionAdvice then picks the remedy
 * from those two findings.
 */
#include "hubaccess/open_problem.h"

#include "platform/device_access.h"

const char* const kHubUdevRulePath = "/usr/lib/udev/rules.d/70-ambrevo-hubs.rules";

namespace {

// Where udevd reads rules from; the package installs into the last two (one is a link to the
// other on merged-/usr systems), an administrator may copy the rule into the first two.
const char* const kRuleFolders[] = {"/etc/udev/rules.d/", "/run/udev/rules.d/",
                                    "/usr/lib/udev/rules.d/", "/lib/udev/rules.d/"};
const char kRuleName[] = "70-ambrevo-hubs.rules";

// "/dev/bus/usb/001/005" out of "bus 1, port 2 (/dev/bus/usb/001/005)".
std::string NodeOf(const std::string& hub) {
  // Both parentheses drop out of the result, and a name without a node gives "".
  const size_t open = hub.rfind("(/dev/");
  const size_t close = hub.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return "";
  return hub.substr(open + 1, close - open - 1);
}

}  // namespace

std::string PermissionAdvice(const platform::NodeAccess& node, const std::string& installedRule) {
  // Joining the group is advised only where it would help: the group must have write access, must
  // not be root's, and must lack this user.
  if (node.known && !node.group_root && node.group_may_write && !node.user_in_group) {
    return "Its device node belongs to group " + node.group +
           ", which this user is not in. Add the user to it (sudo usermod -aG " + node.group +
           " $USER) and log in again.";
  }
  // Reached when group membership is not the answer. A rule already in place makes installing it
  // again pointless, so this test comes before the install advice.
  if (!installedRule.empty()) {
    return "The udev rule " + installedRule +
           " is installed but has not given this user the hub. Plug the hub in again; where "
           "the system has no plugdev group, create it (sudo groupadd plugdev), add the user "
           "and log in again, or run from the desktop session at the seat (or as root).";
  }
  return std::string("Install the udev rule ") + kHubUdevRulePath +
         " (or run as root), then plug the hub in again.";
}

std::string OpenProblemLine(uint32_t kind, const std::string& hub, uint32_t holder) {
  const std::string which = "Hub at " + (hub.empty() ? std::string("an unknown port") : hub);
  switch (kind) {
    case kOpenNoHub:
      return "";
    case kOpenNoPermission: {
      std::vector<std::string> rules;
      // The candidates keep the order of kRuleFolders, so the /etc path is first in the list.
      for (const char* folder : kRuleFolders) rules.push_back(std::string(folder) + kRuleName);
      const std::string node = NodeOf(hub);
      const platform::NodeAccess access =
          node.empty() ? platform::NodeAccess() : platform::AccessOfNode(node);
      return which + " cannot be opened: no permission. " +
             PermissionAdvice(access, platform::FirstExisting(rules)) + "\r\n";
    }
    // A holder of 0 leaves the process number out of the line.
    case kOpenBusy:
      return which + " is in use by another process" +
             (holder != 0 ? " (process " + std::to_string(holder) + ")" : std::string()) +
             "; it was left alone. Wait until that process has finished.\r\n";
    // Takes kOpenFailed and also any kind this program has no case for.
    default:
      return which + " is there but cannot be opened.\r\n";
  }
}
