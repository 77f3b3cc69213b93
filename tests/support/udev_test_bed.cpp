/*
 * Owns a umockdev testbed from construction to destruction, copies out its root folder's path for
 * child processes, and fills it with USB devices on request.
 */
#include "tests/support/udev_test_bed.h"

#include <umockdev.h>

#include <cstdio>

namespace testing_support {

UdevTestBed::UdevTestBed() : bed_(umockdev_testbed_new()) {
  gchar* root = umockdev_testbed_get_root_dir(bed_);
  dir_ = root;
  g_free(root);
}

UdevTestBed::~UdevTestBed() {
  g_object_unref(bed_);
}

void UdevTestBed::AddUsbDevice(const std::string& name, uint16_t vendorId, uint16_t productId,
                               uint8_t deviceClass) {
  char vid[8], pid[8], cls[8];
  // Sysfs shows ids as padded hex without a prefix: class 0x09 becomes "09".
  std::snprintf(vid, sizeof vid, "%04x", vendorId);
  std::snprintf(pid, sizeof pid, "%04x", productId);
  std::snprintf(cls, sizeof cls, "%02x", deviceClass);
  // The nullptrs mean, in order: no parent, end of attributes, end of properties.
  gchar* path = umockdev_testbed_add_device(bed_, "usb", name.c_str(), nullptr, "idVendor", vid,
                                            "idProduct", pid, "bDeviceClass", cls, nullptr,
                                            "DEVTYPE", "usb_device", nullptr);
  g_free(path);
}

}  // namespace testing_support
