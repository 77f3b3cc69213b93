#include "platform/usb_device_monitor.h"

#include <libudev.h>

namespace platform {

bool UsbDeviceMonitor::Start() {
  Stop();
  udev_ = udev_new();
  if (udev_ == nullptr) return false;
  // "udev" rather than "kernel" events: they arrive once the device manager
  // has set the node up, so a hub counted on this event can also be opened.
  monitor_ = udev_monitor_new_from_netlink(udev_, "udev");
  if (monitor_ == nullptr ||
      udev_monitor_filter_add_match_subsystem_devtype(monitor_, "usb", nullptr) < 0 ||
      udev_monitor_enable_receiving(monitor_) < 0) {
    Stop();
    return false;
  }
  return true;
}

void UsbDeviceMonitor::Stop() {
  if (monitor_ != nullptr) udev_monitor_unref(monitor_);
  if (udev_ != nullptr) udev_unref(udev_);
  monitor_ = nullptr;
  udev_ = nullptr;
}

int UsbDeviceMonitor::Fd() const {
  return monitor_ != nullptr ? udev_monitor_get_fd(monitor_) : -1;
}

int UsbDeviceMonitor::TakeEvents() {
  if (monitor_ == nullptr) return 0;
  int taken = 0;
  // The monitor's socket is non-blocking: receive_device returns null once
  // the queue is empty.
  while (udev_device* device = udev_monitor_receive_device(monitor_)) {
    udev_device_unref(device);
    ++taken;
  }
  return taken;
}

}  // namespace platform
