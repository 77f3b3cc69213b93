/*
 * Looks up, reads, writes and lists files and folders through POSIX calls, telling failure by
 * return value and, in some calls, an error text. The bounded reads all run through
 * ReadFileInPieces, for which ReadWholeFile merely collects the pieces. WriteWholeFile writes into
 * the file itself, whereas ReplaceFile completes a second file and renames it over the first.
 * ListFolder filters with WildcardMatch and sorts with the same ASCII case folding. The shared
 * state is the program folder override, held under a mutex, and an atomic serial for temporary
 * names.
 */
#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>

#include "platform/open_file.h"

namespace platform {
namespace {

// Folds A to Z alone, whatever the locale, so the bytes of UTF-8 names pass unchanged.
char FoldAscii(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool WriteAll(int fd, const void* data, size_t length) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  while (length > 0) {
    const ssize_t n = write(fd, bytes, length);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

bool ReadAll(int fd, uint8_t* buffer, size_t length) {
  while (length > 0) {
    const ssize_t n = read(fd, buffer, length);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // End of file before `length` bytes is a failure, and the buffer then holds only the part that
    // was read.
    if (n == 0) return false;
    buffer += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

namespace {

std::mutex g_programFolderLock;
std::string g_programFolder;  // under the lock: the folder set in place of the program's

}  // namespace

// Setting an empty folder brings back the lookup through /proc/self/exe.
void SetProgramFolder(const std::string& folder) {
  std::lock_guard<std::mutex> lock(g_programFolderLock);
  g_programFolder = folder;
}

std::string ProgramFolder() {
  {
    std::lock_guard<std::mutex> lock(g_programFolderLock);
    if (!g_programFolder.empty()) return g_programFolder;
  }
  char buffer[PATH_MAX + 1];
  const ssize_t n = readlink("/proc/self/exe", buffer, PATH_MAX);
  if (n <= 0) return "./";
  // readlink adds no terminating zero, so the string is built from the returned length.
  std::string path(buffer, static_cast<size_t>(n));
  const size_t slash = path.rfind('/');
  // The trailing slash is kept so that a file name can be appended directly: /opt/tool/app gives
  // /opt/tool/.
  return slash == std::string::npos ? path : path.substr(0, slash + 1);
}

std::string CurrentFolder() {
  char buffer[PATH_MAX + 1];
  if (getcwd(buffer, sizeof buffer) == nullptr) return std::string();
  return buffer;
}

bool PathExists(const std::string& path) {
  struct stat st {};
  return !path.empty() && stat(path.c_str(), &st) == 0;
}

bool IsRegularFile(const std::string& path) {
  struct stat st {};
  return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool IsDirectory(const std::string& path) {
  struct stat st {};
  return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool FileSize(const std::string& path, uint64_t* size) {
  struct stat st {};
  if (path.empty() || stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  *size = static_cast<uint64_t>(st.st_size);
  return true;
}

bool IsSymbolicLink(const std::string& path) {
  struct stat st {};
  // lstat looks at the link itself; stat would follow it and never report a link.
  return !path.empty() && lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool FolderWritable(const std::string& folder) {
  // Creating an entry in a folder takes both write and search permission.
  return access(folder.empty() ? "." : folder.c_str(), W_OK | X_OK) == 0;
}

// Pieces reach `consume` before the whole file is known to be readable, so a caller must discard
// what it gathered when this returns false.
bool ReadFileInPieces(const std::string& path, uint64_t maxBytes,
                      void (*consume)(void* context, const uint8_t* data, size_t length),
                      void* context, std::string* error) {
  Descriptor file(OpenRegularFile(path, O_RDONLY, LinkRule::kFollow, false, error));
  if (file.get() < 0) return false;
  struct stat st {};
  if (fstat(file.get(), &st) != 0) {
    if (error != nullptr) *error = path + ": " + std::strerror(errno);
    return false;
  }
  // A file already over the limit is refused here, before `consume` sees a byte.
  if (static_cast<uint64_t>(st.st_size) > maxBytes) {
    if (error != nullptr) {
      *error = path + " holds " + std::to_string(st.st_size) + " bytes, more than the " +
               std::to_string(maxBytes) + " such a file may have";
    }
    return false;
  }
  uint8_t chunk[65536];
  uint64_t total = 0;
  for (;;) {
    const ssize_t n = read(file.get(), chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (error != nullptr) *error = path + ": " + std::strerror(errno);
      return false;
    }
    if (n == 0) break;
    total += static_cast<uint64_t>(n);
    // A file that grows while it is read is held to the same bound.
    if (total > maxBytes) {
      if (error != nullptr) *error = path + " grew beyond " + std::to_string(maxBytes) + " bytes";
      return false;
    }
    consume(context, chunk, static_cast<size_t>(n));
  }
  return true;
}

bool ReadWholeFile(const std::string& path, std::vector<uint8_t>* data, uint64_t maxBytes,
                   std::string* error) {
  data->clear();
  const bool ok = ReadFileInPieces(
      path, maxBytes,
      [](void* context, const uint8_t* bytes, size_t length) {
        // The lambda captures nothing, as it must to convert to a plain function pointer; the
        // vector travels through `context`.
        auto* out = static_cast<std::vector<uint8_t>*>(context);
        out->insert(out->end(), bytes, bytes + length);
      },
      data, error);
  // Drops the pieces gathered before a failure, so the caller gets the whole file or an empty
  // vector.
  if (!ok) data->clear();
  return ok;
}

bool ReadWholeFile(const std::string& path, std::vector<uint8_t>* data) {
  return ReadWholeFile(path, data, UINT64_MAX, nullptr);
}

bool ReadFilePrefix(const std::string& path, uint8_t* buffer, size_t length) {
  if (path.empty() || buffer == nullptr) return false;
  Descriptor file(OpenRegularFile(path, O_RDONLY, LinkRule::kFollow, false, nullptr));
  return file.get() >= 0 && ReadAll(file.get(), buffer, length);
}

bool WriteWholeFile(const std::string& path, const void* data, size_t length, std::string* error) {
  Descriptor file(OpenRegularFile(path, O_WRONLY | O_CREAT, LinkRule::kFollow, true, error));
  if (file.get() < 0) return false;
  const bool ok = WriteAll(file.get(), data, length);
  // The close counts as part of the write, because some file systems report a write error only
  // then.
  if (ok && file.Close()) return true;
  if (error != nullptr) *error = path + ": " + std::strerror(errno);
  return false;
}

bool WriteWholeFile(const std::string& path, const void* data, size_t length) {
  return WriteWholeFile(path, data, length, nullptr);
}

// Returns the reason against the path, or an empty string when there is none, which includes a
// path that lstat cannot look at.
std::string UnsafeProgramFile(const std::string& path) {
  struct stat st {};
  if (path.empty() || lstat(path.c_str(), &st) != 0) return std::string();
  if (S_ISLNK(st.st_mode)) return path + " is a symbolic link, which is not followed";
  if (!S_ISREG(st.st_mode)) return path + " is " + FileKindName(st.st_mode) + ", not a file";
  if (st.st_nlink > 1) return path + " has other names (hard links), which are not written";
  return std::string();
}

// The old content stays in place until the rename, which swaps the name in one step, so a reader
// opening the path finds either the old file or the complete new one.
bool ReplaceFile(const std::string& path, const void* data, size_t length) {
  if (path.empty()) return false;
  mode_t mode = 0;
  struct stat st {};
  if (lstat(path.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) return false;
    // A file the owner may not write stays unwritten, as on the original platform.
    if ((st.st_mode & S_IWUSR) == 0) return false;
    // An existing file that gets this far has its owner write bit set, so mode 0 can stand for a
    // new file below.
    mode = st.st_mode & 07777;
  }
  // A name of our own beside the file, made exclusively, so that nothing
  // planted under it is written through; mode 0666 less the umask when the
  // file is new.
  static std::atomic<unsigned> serial{0};
  std::string temp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    // For /data/a.ini in process 812 the first name is /data/a.ini.tmp812.1. It lies in the same
    // folder because rename cannot cross file systems.
    temp = path + ".tmp" + std::to_string(getpid()) + "." + std::to_string(++serial);
    fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    // Only a taken name is worth another serial; other errors would come back on each attempt.
    if (fd < 0 && errno != EEXIST) return false;
  }
  if (fd < 0) return false;
  // fchmod restores the old mode, which the umask could have cut at creation. fsync comes before
  // the rename so that the name is not moved to data still waiting to reach the disk.
  bool ok = WriteAll(fd, data, length) && (mode == 0 || fchmod(fd, mode) == 0) && fsync(fd) == 0;
  // close stands first in the expression so that it runs, and frees the descriptor, even after a
  // failed write.
  ok = (close(fd) == 0) && ok;
  if (ok) ok = rename(temp.c_str(), path.c_str()) == 0;
  if (!ok) unlink(temp.c_str());
  return ok;
}

bool IsReadOnly(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && (st.st_mode & S_IWUSR) == 0;
}

bool ClearReadOnly(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  return chmod(path.c_str(), (st.st_mode & 07777) | S_IWUSR) == 0;
}

bool MakeDirectory(const std::string& path) {
  // mkdir also answers EEXIST when a plain file has the name, hence the second look.
  return mkdir(path.c_str(), 0755) == 0 || (errno == EEXIST && IsDirectory(path));
}

bool WildcardMatch(const std::string& pattern, const std::string& name) {
  // Iterative matcher with one backtrack point: linear in practice, no recursion.
  size_t p = 0, n = 0, star = std::string::npos, mark = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || FoldAscii(pattern[p]) == FoldAscii(name[n]))) {
      ++p;
      ++n;
    } else if (p < pattern.size() && pattern[p] == '*') {
      // Remembers the star and lets it match nothing at first; `mark` is where the text after the
      // star is tried.
      star = p++;
      mark = n;
    } else if (star != std::string::npos) {
      // On a mismatch the last star takes one more character and the rest of the pattern starts
      // again. With *.ini against a.b.ini, the dot at 1 matches but i fails on b, so the retry
      // moves on until the dot at 3 fits.
      p = star + 1;
      n = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

std::vector<FolderEntry> ListFolder(const std::string& folder, const std::string& pattern) {
  std::vector<FolderEntry> entries;
  DIR* dir = opendir(folder.empty() ? "." : folder.c_str());
  // A folder that cannot be opened gives the same empty list as one without matches.
  if (dir == nullptr) return entries;
  std::string base = folder;
  if (!base.empty() && base.back() != '/') base += '/';
  while (dirent* e = readdir(dir)) {
    const std::string name = e->d_name;
    if (name == "." || name == ".." || !WildcardMatch(pattern, name)) continue;
    entries.push_back({name, IsDirectory(base + name)});
  }
  closedir(dir);
  // Names compare by folded letters, then by length, then by raw bytes. The last step gives names
  // that differ only in case a fixed order: Log comes before log.
  std::sort(entries.begin(), entries.end(), [](const FolderEntry& a, const FolderEntry& b) {
    const size_t n = std::min(a.name.size(), b.name.size());
    for (size_t i = 0; i < n; ++i) {
      const char x = FoldAscii(a.name[i]), y = FoldAscii(b.name[i]);
      if (x != y) return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
    }
    if (a.name.size() != b.name.size()) return a.name.size() < b.name.size();
    return a.name < b.name;
  });
  return entries;
}

// Works on the text alone: nothing has to exist and links are not resolved, so a .. after a link's
// name just removes that name. From /a/b, the path ../x/./y/ becomes /a/x/y/.
std::string AbsolutePath(const std::string& path) {
  std::string full = path;
  if (full.empty() || full[0] != '/') {
    std::string cwd = CurrentFolder();
    full = cwd + "/" + full;
  }
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= full.size()) {
    size_t slash = full.find('/', start);
    if (slash == std::string::npos) slash = full.size();
    const std::string part = full.substr(start, slash - start);
    if (part == "..") {
      // A .. at the root has nothing to remove and is ignored.
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = slash + 1;
  }
  std::string result;
  for (const auto& part : parts) result += "/" + part;
  if (result.empty()) result = "/";
  if (full.size() > 1 && full.back() == '/' && result != "/") result += '/';
  return result;
}

}  // namespace platform
