/*
 * Wraps dlopen, dlsym and dlclose around a single handle. Both ways of opening drop the previous
 * library, clear the old error text and check the form of the name before they share the same load
 * step.
 */
#include "platform/library.h"

#include <dlfcn.h>

namespace platform {

bool SharedLibrary::Open(const std::string& absolutePath, bool keepMapped) {
  Close();
  lastError_.clear();
  if (absolutePath.empty() || absolutePath[0] != '/') {
    lastError_ = "not an absolute path: " + absolutePath;
    return false;
  }
  return Load(absolutePath, keepMapped);
}

bool SharedLibrary::OpenSystem(const std::string& fileName, bool keepMapped) {
  Close();
  lastError_.clear();
  // A slash would make dlopen take the name as a path and skip the library search.
  if (fileName.empty() || fileName.find('/') != std::string::npos) {
    lastError_ = "not a library file name: " + fileName;
    return false;
  }
  return Load(fileName, keepMapped);
}

bool SharedLibrary::Load(const std::string& name, bool keepMapped) {
  // RTLD_NOW makes an unresolved function fail here instead of at its first call; RTLD_LOCAL keeps
  // the symbols out of lookups by libraries loaded later.
  handle_ = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL | (keepMapped ? RTLD_NODELETE : 0));
  if (handle_ == nullptr) {
    const char* why = dlerror();
    lastError_ = why ? why : "dlopen failed";
    return false;
  }
  return true;
}

void SharedLibrary::Close() {
  if (handle_ != nullptr) {
    dlclose(handle_);
    handle_ = nullptr;
  }
}

void* SharedLibrary::Symbol(const char* name) const {
  if (handle_ == nullptr || name == nullptr) return nullptr;
  return dlsym(handle_, name);
}

}  // namespace platform
