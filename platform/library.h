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
  // refused so that no search path can substitute another library. With
  // `keepMapped` the library stays mapped after Close, for a library whose
  // own dependencies (a toolkit) register exit handlers of their own.
  bool Open(const std::string& absolutePath, bool keepMapped = false);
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
