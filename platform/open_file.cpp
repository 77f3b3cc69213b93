/*
 * Opening happens in two steps: a non-blocking open, then an fstat of the descriptor it gave, so
 * the checks judge the very file that was opened, not whatever the name leads to a moment later.
 * Refusals go through one helper that also closes a descriptor already open, so a caller gets
 * either a regular file or -1 with nothing to clean up. Emptying the file comes last, once the
 * checks have passed.
 */
#include "platform/open_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {
namespace {

// The reason arrives as a finished string, so strerror(errno) is evaluated before close can change
// errno.
int Refuse(int fd, std::string* error, const std::string& why) {
  if (fd >= 0) close(fd);
  if (error != nullptr) *error = why;
  return -1;
}

}  // namespace

const char* FileKindName(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISSOCK(mode)) return "a socket";
  return "something other than a file";
}

int OpenRegularFile(const std::string& path, int flags, LinkRule links, bool truncate,
                    std::string* error) {
  if (path.empty()) return Refuse(-1, error, "no file named");
  int extra = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  if (links == LinkRule::kRefuse) extra |= O_NOFOLLOW;
  const int fd = open(path.c_str(), flags | extra, 0666);
  if (fd < 0) {
    const int why = errno;
    // A FIFO without a reader answers a non-blocking write-only open so.
    if (why == ENXIO) return Refuse(-1, error, path + " is a FIFO or device, not a file");
    if (why == ELOOP && links == LinkRule::kRefuse) {
      return Refuse(-1, error, path + " is a symbolic link, which is not followed");
    }
    if (why == EISDIR) return Refuse(-1, error, path + " is a folder, not a file");
    return Refuse(-1, error, path + ": " + std::strerror(why));
  }
  struct stat st {};
  if (fstat(fd, &st) != 0) return Refuse(fd, error, path + ": " + std::strerror(errno));
  if (!S_ISREG(st.st_mode)) {
    return Refuse(fd, error, path + " is " + FileKindName(st.st_mode) + ", not a file");
  }
  if (links == LinkRule::kRefuse && st.st_nlink > 1) {
    return Refuse(fd, error, path + " has other names (hard links), which are not written");
  }
  const int status = fcntl(fd, F_GETFL);
  if (status < 0 || fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
    return Refuse(fd, error, path + ": " + std::strerror(errno));
  }
  // O_TRUNC in the open would already have emptied a hard-linked file before its link count was
  // looked at.
  if (truncate && ftruncate(fd, 0) != 0) {
    return Refuse(fd, error, path + ": " + std::strerror(errno));
  }
  return fd;
}

Descriptor::~Descriptor() {
  Close();
}

bool Descriptor::Close() {
  if (fd_ < 0) return true;
  const int result = close(fd_);
  // Forgotten even when close fails, because Linux has released the number by then and a second
  // close could hit another file.
  fd_ = -1;
  return result == 0;
}

}  // namespace platform
