// Device-change events of the system's USB device list: a libudev monitor on
// the "usb" subsystem. A window toolkit watches Fd() for readability and calls
// TakeEvents() when it is readable.
#pragma once

#include <memory>

struct udev;
struct udev_monitor;

namespace platform {

class UdevLibrary;

class UsbDeviceMonitor {
 public:
  UsbDeviceMonitor();
  ~UsbDeviceMonitor();
  UsbDeviceMonitor(const UsbDeviceMonitor&) = delete;
  UsbDeviceMonitor& operator=(const UsbDeviceMonitor&) = delete;

  // Starts listening. False when the device manager's event socket cannot be
  // opened (a container without udev, for instance); the caller then has no
  // system events and must rely on other sources.
  bool Start();
  void Stop();
  // A non-blocking descriptor that becomes readable when events wait; -1
  // when not started.
  int Fd() const;
  // Reads every waiting event; the number of events taken. Never blocks.
  int TakeEvents();

 private:
  std::unique_ptr<UdevLibrary> udev_library_;  // bound at the first Start()
  udev* udev_ = nullptr;
  udev_monitor* monitor_ = nullptr;
};

}  // namespace platform
