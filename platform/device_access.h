// Who may open a device node, as far as its owner, group and mode tell, and whether the user of
// this process is in that group: what a refused open of a USB device node needs to be explained.
#pragma once

#include <string>
#include <vector>

namespace platform {

struct NodeAccess {
  bool known = false;            // the node could be looked at
  std::string group;             // its group's name, or its number when it has none
  bool group_root = true;        // the group is root's own (no rule gave it a group)
  bool group_may_write = false;  // the group may open it for writing
  bool user_in_group = false;    // this process's user is in that group now
};

NodeAccess AccessOfNode(const std::string& path);

// The first of `paths` that exists, or "" when none does.
std::string FirstExisting(const std::vector<std::string>& paths);

}  // namespace platform
