// Device-change broadcasts for the dialog, from two sources: the system's USB
// device events (a udev monitor watched by the event loop) and the hub
// library's own change callback, which is how an emulated bench reports that a
// hub was plugged or unplugged. Each change posts one device-change message to
// the receiver.
#pragma once

#include <QObject>

#include <memory>

#include "platform/usb_device_monitor.h"

class CHubLibExternalUse;
class NotifyWindow;
class QSocketNotifier;

class DeviceChangeWatch final : public QObject {
 public:
  // `binding` may be null or lack the optional callback; the library is asked
  // only while `binding` stays loaded, see StopLibraryWatch.
  DeviceChangeWatch(NotifyWindow* receiver, CHubLibExternalUse* binding);
  ~DeviceChangeWatch() override;

  // Ends the library's callbacks. Must run while the library is still loaded,
  // that is before the worker is asked to quit: after that the worker unloads
  // it. Blocks until a callback in progress has returned.
  void StopLibraryWatch();

  bool systemEventsOn() const { return notifier_ != nullptr; }
  bool libraryEventsOn() const { return binding_ != nullptr; }

 private:
  static void OnLibraryChange(void* context);
  void PostChange();

  NotifyWindow* receiver_;
  CHubLibExternalUse* binding_ = nullptr;
  platform::UsbDeviceMonitor monitor_;
  std::unique_ptr<QSocketNotifier> notifier_;
};
