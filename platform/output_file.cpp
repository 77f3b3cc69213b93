/*
 * One append-only descriptor is kept here, set by either way of creating and used by Write until
 * Close or the next create. Because it is opened with O_APPEND, records go to the current end of
 * the file, including after a head that was found in place and never rewritten.
 */
#include "platform/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/open_file.h"

namespace platform {

bool OutputFile::Create(const std::string& path, std::string* error) {
  Close();
  fd_ = OpenRegularFile(path, O_WRONLY | O_CREAT | O_APPEND, LinkRule::kRefuse, true, error);
  return fd_ >= 0;
}

bool OutputFile::CreateHolding(const std::string& path, const void* head, size_t length) {
  Close();
  if (path.empty()) return false;
  // Without O_CREAT a missing file fails here and falls through to Create; reading is needed for
  // the comparison.
  const int fd = open(path.c_str(), O_RDWR | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd >= 0) {
    struct stat st {};
    std::vector<unsigned char> found(length);
    // A hard link planted in the folder is refused as Create refuses it.
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 &&
        static_cast<size_t>(st.st_size) == length &&
        pread(fd, found.data(), length, 0) == static_cast<ssize_t>(length) &&
        std::memcmp(found.data(), head, length) == 0) {
      // Back to blocking writes, as Create gives them.
      const int flags = fcntl(fd, F_GETFL);
      if (flags >= 0 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0) {
        fd_ = fd;
        return true;
      }
    }
    close(fd);
  }
  return Create(path) && Write(head, length);
}

bool OutputFile::Write(const void* data, size_t length) {
  if (fd_ < 0) return false;
  ssize_t n;
  do {
    n = write(fd_, data, length);
  } while (n < 0 && errno == EINTR);
  // A short write counts as failure, but the bytes already written stay in the file.
  return n == static_cast<ssize_t>(length);
}

void OutputFile::Close() {
  if (fd_ >= 0) {
    close(fd_);
    fd_ = -1;
  }
}

}  // namespace platform
