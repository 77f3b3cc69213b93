#include "platform/udev_library.h"

namespace platform {

bool UdevLibrary::Load() {
  // The file the program used to be linked against, found as the loader finds the program's
  // own libraries. Kept mapped, so that a later load is only a count and the lookups.
  bool all = library_.OpenSystem("libudev.so.1", true);
#define PLATFORM_UDEV_BIND(name) all = library_.Bind(name, #name) && all;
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
