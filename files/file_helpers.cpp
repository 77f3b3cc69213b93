/*
 * Wraps the platform file calls with argument checks and turns their results into 1 or 0. The path
 * functions edit the caller's string in place and first convert its separators, because the code
 * after that searches for '/' only. They differ in what a relative path is joined to:
 * MakeAbsolutePath uses the program folder, CreateDirectoryPath the current one.
 */
#include "files/file_helpers.h"

#include <algorithm>

#include "platform/files.h"
#include "platform/system.h"

namespace {

void UseForwardSlashes(std::string& path) {
  std::replace(path.begin(), path.end(), '\\', '/');
}

bool HasWildcard(const std::string& name) {
  return name.find_first_of("*?") != std::string::npos;
}

}  // namespace

std::string GetModuleDir() {
  return platform::ProgramFolder();
}

int WriteBinFile(const std::string& path, const uint8_t* data, uint32_t length) {
  if (path.empty() || data == nullptr || length == 0) return 0;
  return platform::WriteWholeFile(path, data, length) ? 1 : 0;
}

int WriteHexTextFile(const std::string& path, const uint8_t* data, uint32_t length) {
  if (path.empty() || data == nullptr || length == 0) return 0;
  static const char kDigits[] = "0123456789ABCDEF";
  std::string text;
  // Three characters per byte and two per line break; the cast keeps a large length from wrapping
  // in 32 bits. For 32 bytes this reserves 100, and 98 are used.
  text.reserve(static_cast<size_t>(length) * 3 + (length / 16) * 2);
  for (uint32_t i = 0; i < length; ++i) {
    // The break comes before bytes 16, 32 and so on, so a full last line gets none.
    if (i > 0 && i % 16 == 0) text += "\r\n";
    text += kDigits[data[i] >> 4];
    text += kDigits[data[i] & 0x0F];
    text += ' ';
  }
  return platform::WriteWholeFile(path, text.data(), text.size()) ? 1 : 0;
}

uint32_t GetFileLength(const std::string& path) {
  uint64_t size = 0;
  if (path.empty() || !platform::FileSize(path, &size)) return 0;
  return static_cast<uint32_t>(size);
}

int ReadFileData(const std::string& path, uint8_t* buffer, uint32_t length) {
  if (path.empty() || buffer == nullptr || length == 0) return 0;
  uint64_t size = 0;
  // Checking the size first makes a short file fail before the buffer is handed over.
  if (!platform::FileSize(path, &size) || size < length) return 0;
  return platform::ReadFilePrefix(path, buffer, length) ? 1 : 0;
}

int ResolveExistingFile(std::string& path) {
  UseForwardSlashes(path);
  const size_t slash = path.rfind('/');
  // The slash stays with the folder, so folder + match needs no separator: "a/b.bin" splits into
  // "a/" and "b.bin".
  const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.empty()) return 0;

  // Names match without ASCII case, as on the original platform; a file of
  // exactly the given name still wins over one that differs only in case.
  std::string match;
  bool isDirectory = false;
  if (!HasWildcard(name) && platform::PathExists(path)) {
    match = name;
    isDirectory = platform::IsDirectory(path);
  } else {
    const auto entries = platform::ListFolder(folder.empty() ? "." : folder, name);
    if (entries.empty()) return 0;
    // Only the first entry counts: if it is a folder, the lookup fails even when a later entry is
    // a file.
    match = entries.front().name;
    isDirectory = entries.front().isDirectory;
  }
  const std::string found = folder + match;
  if (isDirectory || !platform::IsRegularFile(found)) return 0;
  path = platform::AbsolutePath(found);
  return 1;
}

int MakeAbsolutePath(std::string& path) {
  UseForwardSlashes(path);
  // GetModuleDir supplies the slash between the two; an empty path becomes the program folder
  // itself.
  if (path.empty() || path[0] != '/') path = GetModuleDir() + path;
  return 1;
}

int CreateDirectoryPath(std::string& path) {
  UseForwardSlashes(path);
  if (path.empty() || path[0] != '/') path = platform::CurrentFolder() + "/" + path;
  // Every '/' after the root closes one folder; the part after the last one is
  // the file name and is never created.
  for (size_t slash = path.find('/', 1); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    // Parents come before children: "/a/b/c.bin" yields "/a", then "/a/b".
    const std::string folder = path.substr(0, slash);
    if (platform::IsDirectory(folder)) continue;
    if (!platform::MakeDirectory(folder)) {
      platform::ShowMessageBox("Create Directory (" + folder + "/) : Failed !");
      // Folders created in earlier rounds stay in place.
      return 0;
    }
  }
  return 1;
}
