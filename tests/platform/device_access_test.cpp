// What a device node's owner, group and mode tell about who may open it, read from a real file.
#include "platform/device_access.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "tests/support/temp_folder.h"

namespace {

using testing_support::TempFolder;

bool InGroup(gid_t gid) {
  if (getegid() == gid) return true;
  std::vector<gid_t> groups(static_cast<size_t>(std::max(getgroups(0, nullptr), 0)));
  const int n = getgroups(static_cast<int>(groups.size()), groups.data());
  groups.resize(static_cast<size_t>(std::max(n, 0)));
  return std::find(groups.begin(), groups.end(), gid) != groups.end();
}

class NodeAccessTest : public ::testing::Test {
 protected:
  std::string Node(gid_t gid, mode_t mode) {
    const std::string path = folder_ / "node";
    folder_.WriteText("node", "");
    if (chown(path.c_str(), static_cast<uid_t>(-1), gid) != 0) return "";
    EXPECT_EQ(chmod(path.c_str(), mode), 0);
    return path;
  }
  TempFolder folder_;
};

TEST_F(NodeAccessTest, TheGroupsWriteBitDecidesWhetherTheGroupMayOpenIt) {
  for (const mode_t mode : {mode_t{0660}, mode_t{0640}}) {
    const std::string node = Node(getegid(), mode);
    ASSERT_FALSE(node.empty());
    const platform::NodeAccess access = platform::AccessOfNode(node);
    EXPECT_TRUE(access.known);
    EXPECT_EQ(access.group_may_write, mode == 0660) << std::oct << mode;
    EXPECT_TRUE(access.user_in_group) << "the process's own group";
    EXPECT_EQ(access.group_root, getegid() == 0);
  }
}

// A node whose rule gave it a group this process is not in: the group by its name (or number),
// not root's, and not the user's. Only a process that may give a file away can make one.
TEST_F(NodeAccessTest, ANodeOfAnotherGroupIsNamedAndTheUserIsNotInIt) {
  gid_t other = 0;
  for (gid_t gid = 1; gid < 65535 && other == 0; ++gid) {
    if (!InGroup(gid) && getgrgid(gid) != nullptr) other = gid;
  }
  if (other == 0) GTEST_SKIP() << "no group this process is not in";
  const std::string node = Node(other, 0660);
  if (node.empty()) GTEST_SKIP() << "this process cannot give a file to another group";
  const platform::NodeAccess access = platform::AccessOfNode(node);
  EXPECT_TRUE(access.known);
  EXPECT_FALSE(access.group_root);
  EXPECT_TRUE(access.group_may_write);
  EXPECT_FALSE(access.user_in_group);
  EXPECT_EQ(access.group, getgrgid(other)->gr_name);
}

TEST_F(NodeAccessTest, ANodeOfGroupRootIsRootsOwn) {
  const std::string node = Node(0, 0660);
  if (node.empty()) GTEST_SKIP() << "this process cannot give a file to group root";
  const platform::NodeAccess access = platform::AccessOfNode(node);
  EXPECT_TRUE(access.group_root);
  EXPECT_EQ(access.group, "root");
  EXPECT_EQ(access.user_in_group, InGroup(0));
}

TEST_F(NodeAccessTest, AMissingNodeIsNotKnown) {
  EXPECT_FALSE(platform::AccessOfNode(folder_ / "missing").known);
}

}  // namespace
