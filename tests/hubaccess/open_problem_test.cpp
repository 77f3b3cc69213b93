// The line for a hub whose device node refused this user says what is actually missing.
#include "hubaccess/open_problem.h"

#include <gtest/gtest.h>

namespace {

platform::NodeAccess Node(const char* group, bool root, bool write, bool member) {
  platform::NodeAccess n;
  n.known = true;
  n.group = group;
  n.group_root = root;
  n.group_may_write = write;
  n.user_in_group = member;
  return n;
}

TEST(PermissionAdvice, NamesWhatIsMissing) {
  const std::string rule = "/usr/lib/udev/rules.d/70-ambrevo-hubs.rules";
  struct Case {
    const char* name;
    platform::NodeAccess node;
    std::string installed;
    const char* starts;
  };
  const Case cases[] = {
      {"the rule gave the node a group the user is not in", Node("plugdev", false, true, false),
       rule,
       "Its device node belongs to group plugdev, which this user is not in. Add the user "
       "to it (sudo usermod -aG plugdev $USER)"},
      {"the rule is there but the node is still root's", Node("root", true, false, false), rule,
       "The udev rule /usr/lib/udev/rules.d/70-ambrevo-hubs.rules is installed but"},
      {"a member the node still refuses", Node("plugdev", false, true, true), rule,
       "The udev rule"},
      // Joining root's own group is no advice; a rule that gave the node no group did not work.
      {"a node of group root that the group may write", Node("root", true, true, false), rule,
       "The udev rule"},
      // A group that may not write the node would not help the user either.
      {"a group that may only read the node", Node("plugdev", false, false, false), rule,
       "The udev rule"},
      {"no rule at all", Node("root", true, false, false), "",
       "Install the udev rule /usr/lib/udev/rules.d/70-ambrevo-hubs.rules"},
      {"another group and no rule", Node("users", false, true, false), "",
       "Its device node belongs to group users, which this user is not in."},
      {"a node that could not be looked at", platform::NodeAccess(), "", "Install the udev rule"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string advice = PermissionAdvice(c.node, c.installed);
    EXPECT_EQ(advice.rfind(c.starts, 0), 0u) << advice;
  }
}

}  // namespace
