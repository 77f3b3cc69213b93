/*
 * Gathers from stat and the group lists what decides access to a node, without opening the node
 * itself.
 */
#include "platform/device_access.h"

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace platform {

NodeAccess AccessOfNode(const std::string& path) {
  NodeAccess out;
  struct stat st {};
  // The defaults stay in place here, group_root being true among them, so known must be checked
  // before the other fields.
  if (stat(path.c_str(), &st) != 0) return out;
  out.known = true;
  out.group_root = st.st_gid == 0;
  out.group_may_write = (st.st_mode & S_IWGRP) != 0;
  group entry{};
  group* found = nullptr;
  std::vector<char> buffer(16384);
  if (getgrgid_r(st.st_gid, &entry, buffer.data(), buffer.size(), &found) == 0 && found) {
    // The entry's strings live in buffer, so the name is copied out.
    out.group = found->gr_name;
  } else {
    out.group = std::to_string(st.st_gid);
  }
  // The effective group may be absent from the getgroups list, so it is compared separately.
  out.user_in_group = getegid() == st.st_gid;
  const int n = getgroups(0, nullptr);
  if (n > 0) {
    std::vector<gid_t> groups(static_cast<size_t>(n));
    const int got = getgroups(n, groups.data());
    if (got > 0) {
      groups.resize(static_cast<size_t>(got));
      out.user_in_group =
          out.user_in_group || std::find(groups.begin(), groups.end(), st.st_gid) != groups.end();
    }
  }
  return out;
}

std::string FirstExisting(const std::vector<std::string>& paths) {
  for (const std::string& p : paths) {
    struct stat st {};
    if (stat(p.c_str(), &st) == 0) return p;
  }
  return "";
}

}  // namespace platform
