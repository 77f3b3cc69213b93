// A window that keeps every notification posted to it, in order, and can
// raise the stop request: what a test puts where the dialog would sit.
// Header only, so that it adds no link dependency to the support library;
// its users link the notification code anyway.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "hubaccess/notify.h"

namespace testing_support {

struct Notification {
  uint32_t message;
  uintptr_t wParam;
  intptr_t lParam;
};

inline bool operator==(const Notification& a, const Notification& b) {
  return a.message == b.message && a.wParam == b.wParam && a.lParam == b.lParam;
}

inline void PrintTo(const Notification& n, std::ostream* out) {
  *out << "{" << n.message << ", " << n.wParam << ", " << n.lParam << "}";
}

class RecordingWindow final : public NotifyWindow {
 public:
  // Takes `slot` of g_notifyWindows for as long as it lives: slot 2, the
  // dialog's, unless told otherwise. Slot 0, which the program never uses,
  // places it nowhere.
  explicit RecordingWindow(int slot = 2) : slot_(slot) {
    if (slot_ > 0) g_notifyWindows[slot_] = this;
  }
  ~RecordingWindow() override {
    if (slot_ > 0 && g_notifyWindows[slot_] == this) g_notifyWindows[slot_] = nullptr;
  }
  RecordingWindow(const RecordingWindow&) = delete;
  RecordingWindow& operator=(const RecordingWindow&) = delete;

  // Any thread may post, as to the dialog.
  void PostNotification(uint32_t message, uintptr_t wParam, intptr_t lParam) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      posted.push_back({message, wParam, lParam});
      // The text is the sender's; keep a copy, as any receiver must.
      if (message == WM_HUB_TEXT) texts.emplace_back(reinterpret_cast<const char*>(wParam));
    }
    if (onPost) onPost(message, wParam);
  }
  bool IsStopRequested() override { return stop; }

  // The wParam of every post of `message`, in order.
  std::vector<uint32_t> Of(uint32_t message) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<uint32_t> values;
    for (const Notification& n : posted) {
      if (n.message == message) values.push_back(static_cast<uint32_t>(n.wParam));
    }
    return values;
  }
  std::vector<uint32_t> Progress() const { return Of(WM_HUB_PROGRESS); }
  std::vector<uint32_t> Errors() const { return Of(WM_HUB_ERROR); }
  std::vector<uint32_t> Successes() const { return Of(WM_HUB_SUCCESS); }

  // Read directly only once no other thread posts any more.
  std::vector<Notification> posted;
  std::vector<std::string> texts;
  // Called after each post is kept, on the posting thread.
  std::function<void(uint32_t, uintptr_t)> onPost;
  std::atomic<bool> stop{false};

 private:
  const int slot_;
  mutable std::mutex mutex_;
};

}  // namespace testing_support
