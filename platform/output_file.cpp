/*
 * Keeps one append-mode descriptor, -1 when closed, and hands each record straight to the kernel
 * without a buffer in the process.
 */
#include "platform/output_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

bool OutputFile::Create(const std::string& path) {
  Close();
  if (path.empty()) return false;
  fd_ = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
  return fd_ >= 0;
}

bool OutputFile::Write(const void* data, size_t length) {
  if (fd_ < 0) return false;
  ssize_t n;
  do {
    n = write(fd_, data, length);
  } while (n < 0 && errno == EINTR);
  // A short write counts as failure, though its bytes stay in the file.
  return n == static_cast<ssize_t>(length);
}

void OutputFile::Close() {
  if (fd_ >= 0) {
    close(fd_);
    fd_ = -1;
  }
}

}  // namespace platform
