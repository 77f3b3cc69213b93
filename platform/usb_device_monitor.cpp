#include "platform/usb_device_monitor.h"

#include "platform/udev_library.h"

namespace platform {

UsbDeviceMonitor::UsbDeviceMonitor() = default;

UsbDeviceMonitor::~UsbDeviceMonitor() {
  Stop();
}

bool UsbDeviceMonitor::Start() {
  Stop();
  if (!udev_library_) udev_library_ = std::make_unique<UdevLibrary>();
  UdevLibrary& u = *udev_library_;
  if (!u.udev_new && !u.Load()) return false;
  udev_ = u.udev_new();
  if (udev_ == nullptr) return false;
  // "udev" rather than "kernel" events: they arrive once the device manager
  // has set the node up, so a hub counted on this event can also be opened.
  monitor_ = u.udev_monitor_new_from_netlink(udev_, "udev");
  if (monitor_ == nullptr ||
      u.udev_monitor_filter_add_match_subsystem_devtype(monitor_, "usb", nullptr) < 0 ||
      u.udev_monitor_enable_receiving(monitor_) < 0) {
    Stop();
    return false;
  }
  return true;
}

void UsbDeviceMonitor::Stop() {
  if (monitor_ != nullptr) udev_library_->udev_monitor_unref(monitor_);
  if (udev_ != nullptr) udev_library_->udev_unref(udev_);
  monitor_ = nullptr;
  udev_ = nullptr;
}

int UsbDeviceMonitor::Fd() const {
  return monitor_ != nullptr ? udev_library_->udev_monitor_get_fd(monitor_) : -1;
}

int UsbDeviceMonitor::TakeEvents() {
  if (monitor_ == nullptr) return 0;
  int taken = 0;
  // The monitor's socket is non-blocking: receive_device returns null once
  // the queue is empty.
  while (udev_device* device = udev_library_->udev_monitor_receive_device(monitor_)) {
    udev_library_->udev_device_unref(device);
    ++taken;
  }
  return taken;
}

}  // namespace platform
