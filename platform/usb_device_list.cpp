#include "platform/usb_device_list.h"

#include <libudev.h>

#include <cstdlib>
#include <cstring>

namespace platform {

namespace {

constexpr char kHubDeviceClass[] = "09";

bool ReadHexAttribute(udev_device* device, const char* name, uint16_t* value) {
  const char* text = udev_device_get_sysattr_value(device, name);
  if (text == nullptr) return false;
  char* end = nullptr;
  const unsigned long parsed = std::strtoul(text, &end, 16);
  if (end == text || parsed > 0xFFFF) return false;
  *value = static_cast<uint16_t>(parsed);
  return true;
}

}  // namespace

bool ListUsbHubDevices(std::vector<UsbHubDevice>& list) {
  udev* context = udev_new();
  if (context == nullptr) return false;
  udev_enumerate* enumerate = udev_enumerate_new(context);
  if (enumerate == nullptr) {
    udev_unref(context);
    return false;
  }
  udev_enumerate_add_match_subsystem(enumerate, "usb");
  udev_enumerate_add_match_property(enumerate, "DEVTYPE", "usb_device");
  const bool scanned = udev_enumerate_scan_devices(enumerate) >= 0;
  udev_list_entry* entry = scanned ? udev_enumerate_get_list_entry(enumerate) : nullptr;
  for (; entry != nullptr; entry = udev_list_entry_get_next(entry)) {
    const char* path = udev_list_entry_get_name(entry);
    udev_device* device = udev_device_new_from_syspath(context, path);
    if (device == nullptr) continue;
    const char* deviceClass = udev_device_get_sysattr_value(device, "bDeviceClass");
    UsbHubDevice hub;
    if (deviceClass != nullptr && std::strcmp(deviceClass, kHubDeviceClass) == 0 &&
        ReadHexAttribute(device, "idVendor", &hub.vendorId) &&
        ReadHexAttribute(device, "idProduct", &hub.productId)) {
      hub.sysPath = path;
      list.push_back(hub);
    }
    udev_device_unref(device);
  }
  udev_enumerate_unref(enumerate);
  udev_unref(context);
  return scanned;
}

}  // namespace platform
