// A notification, command or device change on its way to the dialog: the
// posted window message of the original desktop platform, carried by Qt's
// thread-safe event posting.
#pragma once

#include <QEvent>

#include <cstdint>
#include <string>

// Message numbers of the platform's own messages that the dialog receives
// besides the notifications of hubaccess/notify.h.
enum : uint32_t {
  kWmCommand = 0x0111,       // wParam: the control or command id
  kWmDeviceChange = 0x0219,  // a device arrived or left
};

class NotificationEvent final : public QEvent {
 public:
  NotificationEvent(uint32_t message, uintptr_t wParam, intptr_t lParam, std::string text = {})
      : QEvent(Type()),
        message_(message),
        wParam_(wParam),
        lParam_(lParam),
        text_(std::move(text)) {}

  static QEvent::Type Type() {
    static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
  }

  uint32_t message() const { return message_; }
  uintptr_t wParam() const { return wParam_; }
  intptr_t lParam() const { return lParam_; }
  // The line of a text notification, owned by the event: the sender's storage
  // is gone by the time the event is delivered.
  const std::string& text() const { return text_; }

  NotificationEvent* Copy() const {
    return new NotificationEvent(message_, wParam_, lParam_, text_);
  }

 private:
  uint32_t message_;
  uintptr_t wParam_;
  intptr_t lParam_;
  std::string text_;
};
