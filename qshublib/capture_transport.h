// Captures from the field: a transport that passes every call to another one (USB or bench) and
// writes it, with its result and its data both ways, to a capture file (emulator/capture_format.h)
// that `qshub-emu replay` turns back into a hub. The library puts it in place when QSHUB_CAPTURE
// names a file.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "qshublib/transport.h"

namespace qshub {

// The capture file of a process. A file that cannot be written never stops the session: the
// first failure is told once on standard error and the capture ends there.
class CaptureFile {
 public:
  // Creates or empties `path` (a regular file only, never through a symbolic link, with the
  // permissions a new file gets from the umask). Null with the reason in *error when it cannot.
  static std::shared_ptr<CaptureFile> Open(const std::string& path, std::string* error);
  ~CaptureFile();
  CaptureFile(const CaptureFile&) = delete;
  CaptureFile& operator=(const CaptureFile&) = delete;

  // Appends `text` whole, so that the records of several threads never mix. Any thread.
  void Write(const std::string& text);
  // A number for the next opened device, counted over the whole file.
  uint32_t NextDevice();

 private:
  CaptureFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}

  std::mutex mutex_;
  int fd_ = -1;
  std::string path_;
  uint32_t devices_ = 0;
};

// Wraps `inner`; its time stamps count from now on `inner`'s clock.
std::shared_ptr<Transport> MakeCaptureTransport(std::shared_ptr<Transport> inner,
                                                std::shared_ptr<CaptureFile> file);

}  // namespace qshub
