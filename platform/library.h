// Run-time loading of a shared library: the program's own by absolute path only, the system's
// by file name.
#pragma once

#include <cstring>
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
  // Closes any library held, then loads a library of the system by its file name alone
  // ("libudev.so.1"), found as the loader finds the program's own libraries (its cache and
  // the system folders; never the program folder). For the system's libraries that the
  // program binds only when it needs them.
  bool OpenSystem(const std::string& fileName, bool keepMapped = false);
  void Close();
  bool IsOpen() const { return handle_ != nullptr; }
  // nullptr when not loaded or the name is not exported.
  void* Symbol(const char* name) const;
  // Stores the function exported as `name` in a typed entry (null when there is none); whether
  // there was one.
  template <typename Fn>
  bool Bind(Fn& entry, const char* name) const {
    static_assert(sizeof(Fn) == sizeof(void*), "entries are plain function pointers");
    void* address = Symbol(name);
    std::memcpy(&entry, &address, sizeof entry);
    return address != nullptr;
  }
  // The loader's text for the last failed Open.
  const std::string& LastError() const { return lastError_; }

 private:
  bool Load(const std::string& name, bool keepMapped);
  void* handle_ = nullptr;
  std::string lastError_;
};

}  // namespace platform
