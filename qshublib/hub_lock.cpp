/*
 * Opens a hub under an advisory flock on a file named after it, so that cooperating processes do
 * not drive the same hub at once. OpenLocked and OpenLockedAt open the device first, because the
 * lock's name comes from it, then acquire the lock and wrap the device so that closing it releases
 * the lock. HubLocks counts the holders of each path under one mutex, and openings within the
 * process share a single descriptor. After a reset the lock lingers past the close, while the hub
 * is off the bus.
 */
#include "qshublib/hub_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace qshub {
namespace {

namespace p = protocol;

bool IsReset(const uint8_t setup[8]) {
  const p::Setup s = p::DecodeSetup(setup);
  return s.request_type == p::kRequestTypeOut &&
         (s.request == p::kSoftwareReset || s.request == p::kFirmwareReset ||
          s.request == p::kResetCode);
}

// Returns 0 when no process id can be read: an empty file, no leading digits or a number over 32
// bits. "1234\n" gives 1234, as strtoul stops at the newline.
uint32_t ReadHolder(int fd) {
  char text[16] = {};
  ssize_t n = pread(fd, text, sizeof text - 1, 0);
  if (n <= 0) return 0;
  char* end = nullptr;
  unsigned long pid = std::strtoul(text, &end, 10);
  return end != text && pid <= 0xFFFFFFFFul ? static_cast<uint32_t>(pid) : 0;
}

// Forwards every call to the opened device and gives the lock back when it is closed.
class LockedDevice final : public Device {
 public:
  // `locks` is held by reference and must outlive the device.
  LockedDevice(std::unique_ptr<Device> inner, HubLocks& locks, std::string path)
      : inner_(std::move(inner)), locks_(locks), path_(std::move(path)) {}
  ~LockedDevice() override { Close(); }

  p::Status Speed(uint32_t* speed) override { return inner_->Speed(speed); }
  p::Status Ids(uint16_t* vid, uint16_t* pid) override { return inner_->Ids(vid, pid); }
  p::Status Location(uint32_t* a, uint32_t* b) override { return inner_->Location(a, b); }
  p::Status Control(const uint8_t setup[8], uint8_t* data) override {
    p::Status rc = inner_->Control(setup, data);
    // Once set, this stays set until Close, which then lets the lock linger. A reset that fails
    // with anything but kNoDevice does not count as leaving.
    if (rc == p::kNoDevice || (rc == p::kOk && IsReset(setup))) left_bus_ = true;
    return rc;
  }
  p::Status Close() override {
    // The destructor calls Close again after an explicit one; without this check the count in
    // HubLocks would drop twice.
    if (closed_) return p::kOk;
    closed_ = true;
    // The inner device closes before the lock goes, so another process cannot get the lock while
    // this one still has the hub open.
    p::Status rc = inner_->Close();
    if (rc == p::kNoDevice) left_bus_ = true;
    locks_.Release(path_, left_bus_ ? kResetLinger : std::chrono::milliseconds(0));
    return rc;
  }
  uint32_t MaxControlData() const override { return inner_->MaxControlData(); }
  std::string Describe() const override { return inner_->Describe(); }
  std::string LockName() const override { return inner_->LockName(); }
  uint32_t Enumeration() const override { return inner_->Enumeration(); }

 private:
  std::unique_ptr<Device> inner_;
  HubLocks& locks_;
  std::string path_;
  bool closed_ = false;
  bool left_bus_ = false;
};

}  // namespace

HubLocks::~HubLocks() {
  for (auto& [path, held] : held_)
    if (held.fd >= 0) close(held.fd);
}

// The caller holds mutex_. Entries with a count above zero stay whatever their time says.
void HubLocks::DropExpired() {
  const auto now = std::chrono::steady_clock::now();
  for (auto it = held_.begin(); it != held_.end();) {
    if (it->second.count == 0 && it->second.until <= now) {
      if (it->second.fd >= 0) close(it->second.fd);  // the only descriptor: the flock goes
      it = held_.erase(it);
    } else {
      ++it;
    }
  }
}

bool HubLocks::Acquire(const std::string& path, uint32_t* holder, std::string* warning) {
  std::lock_guard<std::mutex> lock(mutex_);
  DropExpired();
  *holder = 0;
  auto it = held_.find(path);
  if (it != held_.end()) {
    // A second flock through a new descriptor would conflict even within this process, so the
    // entry is shared. A lingering entry goes from 0 back to 1 and keeps its lock.
    ++it->second.count;
    return true;
  }
  // Read access is enough for flock, so a lock file made by another user still works; the
  // file is made writable for everyone so that every user can note the holder in it.
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
  const bool writable = fd >= 0;
  if (fd < 0) fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    *warning = "cannot make the lock file " + path + ": " + std::strerror(errno);
    // The entry without a descriptor lets the session go on unlocked, and keeps Acquire and
    // Release balanced.
    held_[path] = Held{-1, 1, {}};
    return true;
  }
  // The umask may have narrowed the mode given to open. This fails harmlessly on a file of another
  // user.
  if (writable) fchmod(fd, 0666);
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    if (error == EWOULDBLOCK) {
      *holder = ReadHolder(fd);
      close(fd);
      return false;
    }
    *warning = "cannot lock " + path + ": " + std::strerror(error);
    close(fd);
    held_[path] = Held{-1, 1, {}};
    return true;
  }
  if (writable) {
    char text[16];
    int n = std::snprintf(text, sizeof text, "%ld\n", static_cast<long>(getpid()));
    // A process reading between the truncation and the write finds an empty file and reports
    // holder 0.
    if (ftruncate(fd, 0) != 0 || pwrite(fd, text, static_cast<size_t>(n), 0) != n) {
      // The holder's id is a courtesy for the message of the other process; the lock holds.
    }
  }
  held_[path] = Held{fd, 1, {}};
  return true;
}

void HubLocks::Release(const std::string& path, std::chrono::milliseconds linger) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = held_.find(path);
  if (it != held_.end() && it->second.count > 0 && --it->second.count == 0) {
    it->second.until = std::chrono::steady_clock::now() + linger;
  }
  // With a linger of zero the entry has already expired here, so the lock is given up at once.
  DropExpired();
}

std::string ChooseLockFolder(const char* chosen, const LockFolderProbe& probe) {
  // An empty setting counts as none.
  if (chosen && *chosen) return chosen;
  if (probe.is_folder(kPackageLockFolder)) return kPackageLockFolder;
  if (probe.everyone_writes("/run/lock")) return "/run/lock";
  // Not TMPDIR: it may be a folder of each user's own, and root and users must meet.
  return "/tmp";
}

std::string SystemLockFolder() {
  LockFolderProbe probe;
  probe.is_folder = [](const char* path) {
    struct stat st;
    return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
  };
  probe.everyone_writes = [](const char* path) {
    struct stat st;
    // Creating a file in a folder takes search permission as well as write permission.
    return stat(path, &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & S_IWOTH) != 0 &&
           (st.st_mode & S_IXOTH) != 0;
  };
  return ChooseLockFolder(std::getenv("QSHUB_LOCK_DIR"), probe);
}

namespace {

// Takes the lock of a hub just opened; a hub that another process holds is closed again.
std::unique_ptr<Device> Locked(Transport& transport, HubLocks& locks,
                               std::unique_ptr<Device> device, OpenProblem* problem) {
  if (!device) return nullptr;
  const std::string path = transport.LockFolder() + "/ambrevo-" + device->LockName() + ".lock";
  uint32_t holder = 0;
  std::string warning;
  if (!locks.Acquire(path, &holder, &warning)) {
    // `problem` must not be null here. It is filled before Close, while the device can still
    // describe itself.
    problem->kind = OpenProblem::kBusy;
    problem->hub = device->Describe();
    problem->holder = holder;
    device->Close();
    return nullptr;
  }
  if (!warning.empty()) std::fprintf(stderr, "QsHubLib: %s\n", warning.c_str());
  return std::make_unique<LockedDevice>(std::move(device), locks, path);
}

}  // namespace

std::unique_ptr<Device> OpenLocked(Transport& transport, HubLocks& locks, uint32_t index,
                                   OpenProblem* problem) {
  return Locked(transport, locks, transport.Open(index, problem), problem);
}

std::unique_ptr<Device> OpenLockedAt(Transport& transport, HubLocks& locks, uint32_t a, uint32_t b,
                                     uint32_t from, uint32_t* index, OpenProblem* problem) {
  return Locked(transport, locks, transport.OpenAt(a, b, from, index, problem), problem);
}

}  // namespace qshub
