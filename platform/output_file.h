// A file kept open for appending whole records, one write() per record, so
// that a killed process leaves every completed record in the file.
#pragma once

#include <string>

namespace platform {

class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile() { Close(); }
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Creates the file anew (emptying an existing one) in the program folder:
  // a symbolic link, a hard link, a FIFO, a device or a folder at `path` is
  // refused, never written through. False when it cannot, with the reason in
  // `error` when given.
  bool Create(const std::string& path, std::string* error = nullptr);
  // Create followed by one Write of `head`, except that a regular file that already holds
  // exactly `head` is opened as it is: the same bytes, without the truncation and rewrite that
  // cost a journal commit on ext4 at every start of the program.
  bool CreateHolding(const std::string& path, const void* head, size_t length);
  // One write() call; false when no file is open or the write failed.
  bool Write(const void* data, size_t length);
  void Close();
  bool IsOpen() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

}  // namespace platform
