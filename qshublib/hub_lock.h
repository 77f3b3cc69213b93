// One hub belongs to one process: an exclusive advisory lock (flock) on a file named after the
// hub's port, held from the first open of the hub to its last close. A hub that was reset or
// dropped off keeps its lock for a while after the close, so that the process that reset it
// finds it again before any other process can take it; the lock is on a file of its own and
// not on the device node, whose name changes with every enumeration.
//
// The same rule holds on every transport; each names the folder of its lock files (for USB the
// system's lock folder, for a bench the bench folder).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "qshublib/transport.h"

namespace qshub {

class HubLocks {
 public:
  HubLocks() = default;
  ~HubLocks();
  HubLocks(const HubLocks&) = delete;
  HubLocks& operator=(const HubLocks&) = delete;

  // Takes one reference to the lock of `path`. False when another process holds it, with that
  // process's id in *holder (0 when it cannot be told). A lock file that cannot be made at all
  // is no other process: the hub is then used without a lock, and `*warning` says why.
  bool Acquire(const std::string& path, uint32_t* holder, std::string* warning);
  // Drops one reference. The last one releases the lock at once, or after `linger` when the
  // hub has left the bus in the meantime and is expected back.
  void Release(const std::string& path, std::chrono::milliseconds linger);

 private:
  struct Held {
    int fd = -1;
    int count = 0;
    std::chrono::steady_clock::time_point until{};  // when count is 0: lingers until then
  };
  void DropExpired();

  std::mutex mutex_;
  std::map<std::string, Held> held_;
};

// How long a hub that left the bus after a reset stays locked without a handle: longer than any
// absence of a hub after its reset.
constexpr std::chrono::milliseconds kResetLinger{60000};

// The folder for lock files of real hubs. It must be the same for root and for every user, or
// two processes of different users would lock the same hub in two folders: QSHUB_LOCK_DIR when
// set; else the package's folder (made for everyone at boot, see packaging/); else /run/lock
// when every user may write there; else /tmp.
std::string SystemLockFolder();

constexpr const char* kPackageLockFolder = "/run/lock/ambrevo";

// The choice of SystemLockFolder, given QSHUB_LOCK_DIR (may be null) and what the folders are.
struct LockFolderProbe {
  std::function<bool(const char*)> is_folder;
  std::function<bool(const char*)> everyone_writes;
};
std::string ChooseLockFolder(const char* chosen, const LockFolderProbe& probe);

// Opens the hub at `index` and takes its lock. A hub that another process holds is closed
// again without a transfer, and *problem says kBusy.
std::unique_ptr<Device> OpenLocked(Transport& transport, HubLocks& locks, uint32_t index,
                                   OpenProblem* problem);

// The same for the hub at location (a, b) from enumeration index `from` on (Transport::OpenAt).
std::unique_ptr<Device> OpenLockedAt(Transport& transport, HubLocks& locks, uint32_t a, uint32_t b,
                                     uint32_t from, uint32_t* index, OpenProblem* problem);

}  // namespace qshub
