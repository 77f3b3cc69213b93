#include "platform/udev_library.h"

#include <cstring>

namespace platform {

namespace {

// Stores a looked-up address in a typed entry.
template <typename Fn>
void Bind(Fn& entry, void* address) {
  static_assert(sizeof(Fn) == sizeof(void*), "entries are plain function pointers");
  std::memcpy(&entry, &address, sizeof entry);
}

}  // namespace

bool UdevLibrary::Load() {
  // The file the program used to be linked against, found as the loader finds the program's
  // own libraries. Kept mapped, so that a later load is only a count and the lookups.
  bool all = library_.OpenSystem("libudev.so.1", true);
#define PLATFORM_UDEV_BIND(name)      \
  Bind(name, library_.Symbol(#name)); \
  all = all && name != nullptr;
  PLATFORM_UDEV_FUNCTIONS(PLATFORM_UDEV_BIND)
#undef PLATFORM_UDEV_BIND
  if (all) return true;
#define PLATFORM_UDEV_CLEAR(name) name = nullptr;
  PLATFORM_UDEV_FUNCTIONS(PLATFORM_UDEV_CLEAR)
#undef PLATFORM_UDEV_CLEAR
  library_.Close();
  return false;
}

}  // namespace platform
