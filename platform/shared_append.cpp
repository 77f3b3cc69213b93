/*
 * Appending and taking both hold an exclusive flock on the data file itself, from before they look
 * at its content until the descriptor closes, which releases the lock. Reading from an offset
 * takes no lock, so it may see an append under way or a file that shrinks meanwhile. The end
 * reported by an append can serve as the offset of a later read, and device and inode show whether
 * the path still names the same file.
 */
#include "platform/shared_append.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/open_file.h"

namespace platform {
namespace {

// "a/b.txt" gives "a", "/b.txt" gives "/" and a bare "b.txt" gives ".".
std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Reads errno, so it must come right after the failed call.
bool Fail(std::string* error, const char* step) {
  if (error != nullptr) *error = std::string(step) + ": " + std::strerror(errno);
  return false;
}

bool IsLink(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

}  // namespace

bool CanAppendTo(const std::string& path) {
  if (path.empty()) return false;
  struct stat st;
  // lstat examines a link itself, so a dangling link is refused here instead of passing for a
  // missing file.
  if (lstat(path.c_str(), &st) == 0) {
    return S_ISREG(st.st_mode) && st.st_nlink == 1 && access(path.c_str(), W_OK) == 0;
  }
  return access(FolderOf(path).c_str(), W_OK | X_OK) == 0;
}

bool AppendShared(const std::string& path, const std::string& header, const std::string& lines,
                  std::string* error, AppendMark* at) {
  Descriptor file(
      OpenRegularFile(path, O_WRONLY | O_CREAT | O_APPEND, LinkRule::kRefuse, false, error));
  if (file.get() < 0) return false;
  int locked;
  do {
    locked = flock(file.get(), LOCK_EX);
  } while (locked != 0 && errno == EINTR);
  if (locked != 0) return Fail(error, "lock");
  // Under the lock nobody else appends, so the size read here is where our
  // bytes will start.
  struct stat st;
  if (fstat(file.get(), &st) != 0) return Fail(error, "stat");
  // With a 10-byte header and 20 bytes of lines, an empty file ends at 30; one of 100 bytes gets
  // no header and ends at 120.
  const std::string bytes = st.st_size == 0 ? header + lines : lines;
  ssize_t n;
  do {
    n = write(file.get(), bytes.data(), bytes.size());
  } while (n < 0 && errno == EINTR);
  if (n == static_cast<ssize_t>(bytes.size())) {
    if (at != nullptr) {
      at->end = static_cast<uint64_t>(st.st_size) + bytes.size();
      at->device = static_cast<uint64_t>(st.st_dev);
      at->inode = static_cast<uint64_t>(st.st_ino);
    }
    // A network file system may report a failed write only here.
    return file.Close() || Fail(error, "close");
  }
  // A short write sets no errno, so a full disk is reported in its place.
  if (n >= 0) errno = ENOSPC;
  const int writeError = errno;
  // If 8 of 20 bytes reached a file of 100, it is cut from 108 back to 100; the lock ensures that
  // no other appender's lines are cut too.
  if (n > 0 && ftruncate(file.get(), st.st_size) != 0) {
    // Nothing more can be done; the reason reported stays the write's.
  }
  errno = writeError;
  return Fail(error, "write");
}

bool TakeShared(const std::string& path, bool (*consume)(void* context, const std::string& bytes),
                void* context, std::string* error) {
  // A missing file returns false with `error` untouched. A dangling link also fails access, but
  // goes on to the open so that its refusal is explained.
  if (access(path.c_str(), F_OK) != 0 && !IsLink(path)) return false;
  Descriptor file(OpenRegularFile(path, O_RDWR, LinkRule::kRefuse, false, error));
  if (file.get() < 0) return false;
  int locked;
  do {
    locked = flock(file.get(), LOCK_EX);
  } while (locked != 0 && errno == EINTR);
  if (locked != 0) return Fail(error, "lock");
  std::string bytes;
  char chunk[65536];
  for (;;) {
    const ssize_t n = read(file.get(), chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail(error, "read");
    if (n == 0) break;
    bytes.append(chunk, static_cast<size_t>(n));
  }
  // The lock is held while `consume` runs, so it must not append to the same path: that flock, on
  // a second descriptor, would wait forever.
  if (bytes.empty() || !consume(context, bytes)) return false;
  // Emptied under the lock, never removed: a process that opened the file
  // meanwhile to add to it must not add to a file nobody will find again.
  if (ftruncate(file.get(), 0) != 0) return Fail(error, "truncate");
  return true;
}

bool ReadSharedFrom(const std::string& path, uint64_t offset, size_t maxBytes, std::string* bytes,
                    AppendMark* mark, std::string* error) {
  bytes->clear();
  Descriptor file(OpenRegularFile(path, O_RDONLY, LinkRule::kRefuse, false, error));
  if (file.get() < 0) return false;
  struct stat st;
  if (fstat(file.get(), &st) != 0) return Fail(error, "stat");
  mark->end = static_cast<uint64_t>(st.st_size);
  mark->device = static_cast<uint64_t>(st.st_dev);
  mark->inode = static_cast<uint64_t>(st.st_ino);
  if (offset >= mark->end) return true;
  const uint64_t left = mark->end - offset;
  // For a size of 100, offset 90 and a limit of 64, 10 bytes are read.
  bytes->resize(static_cast<size_t>(left < maxBytes ? left : maxBytes));
  size_t done = 0;
  while (done < bytes->size()) {
    const ssize_t n =
        pread(file.get(), &(*bytes)[done], bytes->size() - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail(error, "read");
    // The file was emptied or cut since fstat; the resize below drops the part not filled.
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  bytes->resize(done);
  return true;
}

}  // namespace platform
