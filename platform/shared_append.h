// Appending whole lines to a file that several processes, possibly on several
// stations sharing one folder, append to at the same time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

// True when AppendShared could add to `path`: the file exists, is a plain
// file of one name, and may be written, or it does not exist and its folder
// may be written.
bool CanAppendTo(const std::string& path);

// Opens `path` with O_APPEND (creating it, mode 0666 less the umask), never
// through a symbolic or hard link and never a FIFO, device or folder, and adds
// `lines` with one write() under an exclusive flock, so that no other
// appender's line lands inside ours. When the file is empty, `header` goes in
// front of `lines` in the same write. A short write is cut back off the file,
// so that a full disk never leaves half a line. On failure `error` (when given)
// says why.
// `at` (when given) receives where the appended bytes end and which file
// took them.
struct AppendMark {
  uint64_t end = 0;
  uint64_t device = 0;
  uint64_t inode = 0;
};
bool AppendShared(const std::string& path, const std::string& header, const std::string& lines,
                  std::string* error, AppendMark* at = nullptr);

// Takes the whole content of the program folder's file `path` (never through a
// link) under the same lock as AppendShared: `consume` gets it, and when it
// returns true the file is emptied (not removed: someone may be about to add
// to it), so that two processes never both take the same lines. False when there is no such file or
// `consume` refused; a file that is there but cannot be taken says why in `error`.
bool TakeShared(const std::string& path, bool (*consume)(void* context, const std::string& bytes),
                void* context, std::string* error);

// Reads at most `maxBytes` of the program folder's file `path` from `offset`
// on, never through a link (see AppendShared); `mark` receives the file's
// size and identity. An empty read past the end is no failure.
bool ReadSharedFrom(const std::string& path, uint64_t offset, size_t maxBytes, std::string* bytes,
                    AppendMark* mark, std::string* error);

}  // namespace platform
