/*
 * Asks libudev for USB devices, keeps those whose class attribute marks a hub and whose two ids
 * parse, and appends them to the caller's list. The library is bound anew for each call, and the
 * udev objects obtained are released before the function returns.
 */
#include "platform/usb_device_list.h"

#include <cstdlib>
#include <cstring>

#include "platform/udev_library.h"

namespace platform {

namespace {

constexpr char kHubDeviceClass[] = "09";

bool ReadHexAttribute(const UdevLibrary& u, udev_device* device, const char* name,
                      uint16_t* value) {
  const char* text = u.udev_device_get_sysattr_value(device, name);
  if (text == nullptr) return false;
  char* end = nullptr;
  const unsigned long parsed = std::strtoul(text, &end, 16);
  // Without any digit, end stays at text. "1a2b" gives 6699, while "10000" is 65536, too large for
  // 16 bits, and is refused.
  if (end == text || parsed > 0xFFFF) return false;
  *value = static_cast<uint16_t>(parsed);
  return true;
}

}  // namespace

bool ListUsbHubDevices(std::vector<UsbHubDevice>& list) {
  UdevLibrary u;
  if (!u.Load()) return false;
  udev* context = u.udev_new();
  if (context == nullptr) return false;
  udev_enumerate* enumerate = u.udev_enumerate_new(context);
  if (enumerate == nullptr) {
    u.udev_unref(context);
    return false;
  }
  u.udev_enumerate_add_match_subsystem(enumerate, "usb");
  // Leaves out the interfaces, which the usb subsystem lists beside the devices.
  u.udev_enumerate_add_match_property(enumerate, "DEVTYPE", "usb_device");
  const bool scanned = u.udev_enumerate_scan_devices(enumerate) >= 0;
  // A null entry after a good scan means no match, and the result is still true.
  udev_list_entry* entry = scanned ? u.udev_enumerate_get_list_entry(enumerate) : nullptr;
  for (; entry != nullptr; entry = u.udev_list_entry_get_next(entry)) {
    const char* path = u.udev_list_entry_get_name(entry);
    udev_device* device = u.udev_device_new_from_syspath(context, path);
    // A device unplugged since the scan may be gone by now; the others still count.
    if (device == nullptr) continue;
    const char* deviceClass = u.udev_device_get_sysattr_value(device, "bDeviceClass");
    UsbHubDevice hub;
    if (deviceClass != nullptr && std::strcmp(deviceClass, kHubDeviceClass) == 0 &&
        ReadHexAttribute(u, device, "idVendor", &hub.vendorId) &&
        ReadHexAttribute(u, device, "idProduct", &hub.productId)) {
      hub.sysPath = path;
      list.push_back(hub);
    }
    u.udev_device_unref(device);
  }
  u.udev_enumerate_unref(enumerate);
  u.udev_unref(context);
  return scanned;
}

}  // namespace platform
