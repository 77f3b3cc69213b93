// A fresh folder under the system's temporary folder, removed with its
// contents when the object goes.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace testing_support {

class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  // The folder, ending with '/'.
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + name; }

  void WriteText(const std::string& name, const std::string& text) const;
  void WriteBytes(const std::string& name, const std::vector<uint8_t>& bytes) const;
  std::string ReadText(const std::string& name) const;
  std::vector<uint8_t> ReadBytes(const std::string& name) const;
  bool Exists(const std::string& name) const;
  // The permission bits of the entry (0 when it is missing).
  mode_t Mode(const std::string& name) const;

 private:
  std::string path_;
};

}  // namespace testing_support
