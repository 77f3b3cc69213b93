#include "platform/output_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/open_file.h"

namespace platform {

bool OutputFile::Create(const std::string& path, std::string* error) {
  Close();
  fd_ = OpenRegularFile(path, O_WRONLY | O_CREAT | O_APPEND, LinkRule::kRefuse, true, error);
  return fd_ >= 0;
}

bool OutputFile::Write(const void* data, size_t length) {
  if (fd_ < 0) return false;
  ssize_t n;
  do {
    n = write(fd_, data, length);
  } while (n < 0 && errno == EINTR);
  return n == static_cast<ssize_t>(length);
}

void OutputFile::Close() {
  if (fd_ >= 0) {
    close(fd_);
    fd_ = -1;
  }
}

}  // namespace platform
