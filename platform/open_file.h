// The one way the platform layer opens a file by name: it never waits on a
// FIFO or a device (the open is non-blocking, then the descriptor is examined),
// and, for the program folder's own files, never follows a link planted there.
#pragma once

#include <sys/types.h>

#include <string>

namespace platform {

// "a folder", "a FIFO", "a device", ...: what stands where a file was expected.
const char* FileKindName(mode_t mode);

enum class LinkRule {
  // The user named the path: a symbolic link of theirs is followed.
  kFollow,
  // A file of the program folder: a symbolic link, or a file that has other
  // names elsewhere (a hard link), is refused, so that no write of ours lands
  // in a file outside the folder.
  kRefuse,
};

// Opens `path` with `flags` (O_RDONLY, O_WRONLY | O_CREAT, ...; O_CLOEXEC is
// added, O_TRUNC must not be given: see `truncate`), mode 0666 less the umask
// for a file made anew. Anything but a regular file is refused at once. With
// `truncate` a regular file found there is emptied, only once it is known to
// be one. Returns the descriptor in blocking mode, or -1 with `error` (when
// given) naming the path and what stands there.
int OpenRegularFile(const std::string& path, int flags, LinkRule links, bool truncate,
                    std::string* error);

// Closes the descriptor on every way out.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor();
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  // Closes now; false when close reports an error (a write that did not reach
  // the file).
  bool Close();

 private:
  int fd_;
};

}  // namespace platform
