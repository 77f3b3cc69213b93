// libudev, bound when the device list or the device-change monitor first needs it instead of
// at the program's start: most console commands (-h among them) ask the device database
// nothing, and loading and binding libudev was a tenth of the start of ambrevo -h.
#pragma once

#include <libudev.h>

#include "platform/library.h"

namespace platform {

// The libudev functions the platform layer calls.
#define PLATFORM_UDEV_FUNCTIONS(X)                   \
  X(udev_new)                                        \
  X(udev_unref)                                      \
  X(udev_enumerate_new)                              \
  X(udev_enumerate_unref)                            \
  X(udev_enumerate_add_match_subsystem)              \
  X(udev_enumerate_add_match_property)               \
  X(udev_enumerate_scan_devices)                     \
  X(udev_enumerate_get_list_entry)                   \
  X(udev_list_entry_get_next)                        \
  X(udev_list_entry_get_name)                        \
  X(udev_device_new_from_syspath)                    \
  X(udev_device_get_sysattr_value)                   \
  X(udev_device_unref)                               \
  X(udev_monitor_new_from_netlink)                   \
  X(udev_monitor_filter_add_match_subsystem_devtype) \
  X(udev_monitor_enable_receiving)                   \
  X(udev_monitor_get_fd)                             \
  X(udev_monitor_receive_device)                     \
  X(udev_monitor_unref)

class UdevLibrary {
 public:
  // Loads libudev and binds the functions below; false when it cannot (the caller then has no
  // device database), with every function null.
  bool Load();

#define PLATFORM_UDEV_ENTRY(name) decltype(&::name) name = nullptr;
  PLATFORM_UDEV_FUNCTIONS(PLATFORM_UDEV_ENTRY)
#undef PLATFORM_UDEV_ENTRY

 private:
  SharedLibrary library_;
};

}  // namespace platform
