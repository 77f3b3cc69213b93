/*
 * One mutex guards both the state and the messages, and a condition variable wakes the taker after
 * a successful post.
 */
#include "platform/message_queue.h"

namespace platform {

void MessageQueue::Open() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (state_ == State::kNotOpen) state_ = State::kOpen;
}

bool MessageQueue::Post(const ThreadMessage& message) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (state_ != State::kOpen) return false;
    messages_.push_back(message);
  }
  queued_.notify_one();
  return true;
}

ThreadMessage MessageQueue::Take() {
  std::unique_lock<std::mutex> lock(mutex_);
  // The test runs under the lock, so a spurious wakeup waits again and a message posted earlier is
  // taken at once.
  queued_.wait(lock, [this] { return !messages_.empty(); });
  const ThreadMessage message = messages_.front();
  messages_.pop_front();
  return message;
}

void MessageQueue::Close() {
  std::lock_guard<std::mutex> lock(mutex_);
  state_ = State::kClosed;
  messages_.clear();
}

}  // namespace platform
