/*
 * Turns two event sources into one kind of posted message: a descriptor watched by the event loop
 * and a callback on the library's thread. Both end in the same post, so the receiver cannot tell
 * them apart. Either source may be missing without stopping the other.
 */
#include "ui/device_change_watch.h"

#include <QSocketNotifier>

#include "hubaccess/hub_lib_external_use.h"
#include "hubaccess/notify.h"
#include "ui/posted_message.h"

DeviceChangeWatch::DeviceChangeWatch(NotifyWindow* receiver, CHubLibExternalUse* binding)
    : receiver_(receiver) {
  if (monitor_.Start()) {
    notifier_ = std::make_unique<QSocketNotifier>(monitor_.Fd(), QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, [this] {
      // However many events one wake-up takes, a single message goes out.
      if (monitor_.TakeEvents() > 0) PostChange();
    });
  }
  if (binding != nullptr && binding->HasChangeCallback() &&
      binding->QsHub_SetChangeCallback(&DeviceChangeWatch::OnLibraryChange, this) == 0) {
    binding_ = binding;
  }
}

DeviceChangeWatch::~DeviceChangeWatch() {
  StopLibraryWatch();
}

void DeviceChangeWatch::StopLibraryWatch() {
  // Lets the destructor run after an explicit stop without calling the library again, which may be
  // unloaded by then.
  if (binding_ == nullptr) return;
  binding_->QsHub_SetChangeCallback(nullptr, nullptr);
  binding_ = nullptr;
}

void DeviceChangeWatch::OnLibraryChange(void* context) {
  // Runs on the library's own thread; posting is thread-safe.
  static_cast<DeviceChangeWatch*>(context)->PostChange();
}

void DeviceChangeWatch::PostChange() {
  receiver_->PostNotification(kWmDeviceChange, 0, 0);
}
