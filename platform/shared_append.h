// Appending whole lines to a file that several processes, possibly on several
// stations sharing one folder, append to at the same time.
#pragma once

#include <string>

namespace platform {

// True when AppendShared could add to `path`: the file exists and may be
// written, or it does not exist and its folder may be written.
bool CanAppendTo(const std::string& path);

// Opens `path` with O_APPEND (creating it, mode 0666 less the umask) and adds
// `lines` with one write() under an exclusive flock, so that no other
// appender's line lands inside ours. When the file is empty, `header` goes in
// front of `lines` in the same write. A short write is cut back off the file,
// so that a full disk never leaves half a line. On failure `error` (when given)
// says why.
bool AppendShared(const std::string& path, const std::string& header, const std::string& lines,
                  std::string* error);

}  // namespace platform
