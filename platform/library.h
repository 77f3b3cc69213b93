// Run-time loading of a shared library by absolute path only.
#pragma once

#include <string>

namespace platform {

class SharedLibrary {
 public:
  SharedLibrary() = default;
  ~SharedLibrary() { Close(); }
  SharedLibrary(const SharedLibrary&) = delete;
  SharedLibrary& operator=(const SharedLibrary&) = delete;

  // Closes any library held, then loads `absolutePath`. A relative path is
  // refused so that no search path can substitute another library.
  bool Open(const std::string& absolutePath);
  void Close();
  bool IsOpen() const { return handle_ != nullptr; }
  // nullptr when not loaded or the name is not exported.
  void* Symbol(const char* name) const;
  // The loader's text for the last failed Open.
  const std::string& LastError() const { return lastError_; }

 private:
  void* handle_ = nullptr;
  std::string lastError_;
};

}  // namespace platform
