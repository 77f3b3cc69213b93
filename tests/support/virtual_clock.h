// A clock in virtual time: sleeps advance the tick count at once, so flows
// with long mandated waits run in microseconds and their waits can be summed.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/clock.h"

namespace testing_support {

class VirtualClock final : public platform::Clock {
 public:
  VirtualClock() : previous_(&platform::GetClock()) { platform::SetClock(this); }
  ~VirtualClock() override {
    platform::SetClock(previous_ == &platform::SystemClock() ? nullptr : previous_);
  }

  uint32_t TickMs() override { return static_cast<uint32_t>(nowMs_.load()); }
  void SleepMs(uint32_t ms) override {
    nowMs_ += ms;
    std::lock_guard<std::mutex> lock(mutex_);
    sleeps_.push_back(ms);
  }
  platform::LocalTime Now() override {
    platform::LocalTime t;
    t.year = 2024;
    t.month = 1;
    t.day = 31;
    t.hour = 9;
    t.minute = 30;
    t.second = 5;
    return t;
  }

  uint64_t ElapsedMs() const { return nowMs_.load(); }
  std::vector<uint32_t> Sleeps() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return sleeps_;
  }

 private:
  platform::Clock* previous_;
  std::atomic<uint64_t> nowMs_{1000};
  mutable std::mutex mutex_;
  std::vector<uint32_t> sleeps_;
};

}  // namespace testing_support
