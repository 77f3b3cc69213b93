// The thread-message queue of the original platform: messages of
// {message, wParam, lParam} posted from any thread and taken by the one thread
// that owns the queue, in the order posted. As there, a queue exists only
// while its thread runs: posts before Open and after Close are refused.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>

namespace platform {

struct ThreadMessage {
  uint32_t message = 0;
  uintptr_t wParam = 0;
  intptr_t lParam = 0;
};

class MessageQueue {
 public:
  // Starts accepting posts; a closed queue stays closed.
  void Open();
  // Appends a message; false (and nothing queued) unless the queue is open.
  bool Post(const ThreadMessage& message);
  // Blocks until a message is queued and takes the oldest one. Only the
  // owning thread takes, and never after it closed the queue.
  ThreadMessage Take();
  // Refuses every later post and drops what is still queued.
  void Close();

 private:
  enum class State { kNotOpen, kOpen, kClosed };

  std::mutex mutex_;
  std::condition_variable queued_;
  std::deque<ThreadMessage> messages_;
  State state_ = State::kNotOpen;
};

}  // namespace platform
