// Notifications, commands and device changes on their way to the dialog: the
// posted window messages of the original desktop platform. Senders on any
// thread queue the message itself under a mutex of ours and wake the window
// with an empty Qt event, posted through Qt's thread-safe event posting; the
// window takes one message per wake, in the order they were queued.
#pragma once

#include <QEvent>

#include <cstdint>
#include <memory>
#include <string>

struct GangHub;
struct RunSummary;
struct StationSlot;

// Message numbers of the platform's own messages that the dialog receives
// besides the notifications of hubaccess/notify.h.
enum : uint32_t {
  kWmCommand = 0x0111,       // wParam: the control or command id
  kWmDeviceChange = 0x0219,  // a device arrived or left
  // Our own beyond those of hubaccess/notify.h, from the runs of several hubs:
  WM_HUB_GANG_HUB = 1056,      // one hub's row of a gang changed (wParam: its number)
  WM_HUB_STATION_SLOT = 1057,  // one slot of a station changed (wParam: the slot, 0-based)
  WM_HUB_RUN_SUMMARY = 1058,   // a run of several hubs ended
};

struct PostedMessage {
  uint32_t message = 0;
  uintptr_t wParam = 0;
  intptr_t lParam = 0;
  // The line of a text notification, owned here: the sender's storage is
  // gone by the time the message is taken.
  std::string text;
  // The hub's view of a gang row message, likewise a copy of the sender's.
  std::shared_ptr<const GangHub> gangHub;
  // A line station slot's view, likewise.
  std::shared_ptr<const StationSlot> stationSlot;
  // The summary of a run that ended, likewise.
  std::shared_ptr<const RunSummary> summary;
};

// The wake-up event: no payload, so that nothing but the queue's own mutex
// hands data from one thread to the other.
inline QEvent::Type MessageWakeEventType() {
  static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
  return type;
}
