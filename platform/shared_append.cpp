/*
 * Adds text to a shared file by open, exclusive lock, size check and write, and undoes a partial
 * write while the lock is still held. Failing steps report through errno, so its value must
 * survive until the message is built. The descriptor object closes the file on every return, which
 * also releases the lock.
 */
#include "platform/shared_append.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {
namespace {

// "log.txt" gives ".", "/log.txt" gives "/" and "/a/log.txt" gives "/a".
std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

bool Fail(std::string* error, const char* step) {
  if (error != nullptr) *error = std::string(step) + ": " + std::strerror(errno);
  return false;
}

// Closes the descriptor on every way out.
struct Descriptor {
  explicit Descriptor(int value) : fd(value) {}
  ~Descriptor() {
    if (fd >= 0) close(fd);
  }
  int fd;
};

}  // namespace

bool CanAppendTo(const std::string& path) {
  if (path.empty()) return false;
  struct stat st;
  if (stat(path.c_str(), &st) == 0) return S_ISREG(st.st_mode) && access(path.c_str(), W_OK) == 0;
  // Creating a file needs both write and search permission on its folder.
  return access(FolderOf(path).c_str(), W_OK | X_OK) == 0;
}

bool AppendShared(const std::string& path, const std::string& header, const std::string& lines,
                  std::string* error) {
  Descriptor file(open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666));
  if (file.fd < 0) return Fail(error, "open");
  int locked;
  do {
    locked = flock(file.fd, LOCK_EX);
  } while (locked != 0 && errno == EINTR);
  if (locked != 0) return Fail(error, "lock");
  // Under the lock nobody else appends, so the size read here is where our
  // bytes will start.
  struct stat st;
  if (fstat(file.fd, &st) != 0) return Fail(error, "stat");
  if (!S_ISREG(st.st_mode)) {
    // fstat succeeded, so errno has no reason of its own to report here.
    errno = EINVAL;
    return Fail(error, "not a regular file");
  }
  const std::string bytes = st.st_size == 0 ? header + lines : lines;
  ssize_t n;
  do {
    n = write(file.fd, bytes.data(), bytes.size());
  } while (n < 0 && errno == EINTR);
  if (n == static_cast<ssize_t>(bytes.size())) return true;
  // A short write sets no errno, so it is reported as a full disk.
  if (n >= 0) errno = ENOSPC;
  // Saved because ftruncate may overwrite errno.
  const int writeError = errno;
  if (n > 0 && ftruncate(file.fd, st.st_size) != 0) {
    // Nothing more can be done; the reason reported stays the write's.
  }
  errno = writeError;
  return Fail(error, "write");
}

}  // namespace platform
