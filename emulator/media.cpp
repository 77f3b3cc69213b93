/*
 * Moves bytes between callers and a medium, which is either a vector or a window of a file. Both
 * kinds refuse a range outside their size before touching a byte. FileMedium owns its descriptor
 * and adds base_ to each offset; Open grows a short file by running Fill on a second, temporary
 * FileMedium.
 */
#include "emulator/media.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace qshub::emu {

bool Medium::Fill(uint32_t offset, uint32_t n, uint8_t value) {
  // Caps the buffer at 64 KiB: n = 0x18000 is written as 0x10000 and then 0x8000 bytes. On
  // failure, earlier chunks stay written.
  std::vector<uint8_t> chunk(std::min<uint32_t>(n, 0x10000), value);
  while (n > 0) {
    uint32_t step = std::min<uint32_t>(n, static_cast<uint32_t>(chunk.size()));
    if (!Write(offset, chunk.data(), step)) return false;
    offset += step;
    n -= step;
  }
  return true;
}

bool MemoryMedium::Read(uint32_t offset, uint8_t* out, uint32_t n) {
  if (!Contains(offset, n)) return false;
  std::memcpy(out, bytes_.data() + offset, n);
  return true;
}

bool MemoryMedium::Write(uint32_t offset, const uint8_t* in, uint32_t n) {
  if (!Contains(offset, n)) return false;
  std::memcpy(bytes_.data() + offset, in, n);
  return true;
}

std::unique_ptr<FileMedium> FileMedium::Open(const std::string& path, uint32_t base, uint32_t size,
                                             uint8_t fill, bool exact_length, std::string* error) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    if (error) *error = "cannot open " + path + ": " + std::strerror(errno);
    return nullptr;
  }
  // m owns fd from here on, so each early return closes it through the destructor.
  std::unique_ptr<FileMedium> m(new FileMedium(fd, base, size));
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    if (error) *error = "cannot read " + path + ": " + std::strerror(errno);
    return nullptr;
  }
  uint64_t want = static_cast<uint64_t>(base) + size;
  uint64_t have = static_cast<uint64_t>(st.st_size);
  if (have < want) {
    // Grow with the medium's erased value rather than zeros from ftruncate.
    FileMedium grow(::dup(fd), 0, static_cast<uint32_t>(want));
    // grow counts from the start of the file and closes only its duplicate descriptor. With have =
    // 100 and want = 256 it writes 156 bytes from offset 100.
    if (!grow.Fill(static_cast<uint32_t>(have), static_cast<uint32_t>(want - have), fill)) {
      if (error) *error = "cannot write " + path + ": " + std::strerror(errno);
      return nullptr;
    }
  } else if (exact_length && have > want) {
    // Without exact_length, bytes beyond the window are kept.
    if (::ftruncate(fd, static_cast<off_t>(want)) != 0) {
      if (error) *error = "cannot resize " + path + ": " + std::strerror(errno);
      return nullptr;
    }
  }
  return m;
}

FileMedium::~FileMedium() {
  if (fd_ >= 0) ::close(fd_);
}

bool FileMedium::Read(uint32_t offset, uint8_t* out, uint32_t n) {
  if (!Contains(offset, n)) return false;
  uint64_t at = static_cast<uint64_t>(base_) + offset;
  while (n > 0) {
    ssize_t got = ::pread(fd_, out, n, static_cast<off_t>(at));
    if (got < 0 && errno == EINTR) continue;
    // Zero means the file ended early; it must fail here, or the loop would not end. Shorter reads
    // just go round again.
    if (got <= 0) return false;
    out += got;
    at += static_cast<uint64_t>(got);
    n -= static_cast<uint32_t>(got);
  }
  return true;
}

bool FileMedium::Write(uint32_t offset, const uint8_t* in, uint32_t n) {
  if (!Contains(offset, n)) return false;
  uint64_t at = static_cast<uint64_t>(base_) + offset;
  while (n > 0) {
    ssize_t put = ::pwrite(fd_, in, n, static_cast<off_t>(at));
    if (put < 0 && errno == EINTR) continue;
    // As in Read, a partial transfer continues where it stopped; a failure can leave the first
    // part written.
    if (put <= 0) return false;
    in += put;
    at += static_cast<uint64_t>(put);
    n -= static_cast<uint32_t>(put);
  }
  return true;
}

}  // namespace qshub::emu
