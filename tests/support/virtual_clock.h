// A clock in virtual time: sleeps advance the tick count at once, so flows
// with long mandated waits run in microseconds and their waits can be summed.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/clock.h"

namespace testing_support {

// Puts `clock` in force for the guard's lifetime and the clock it found back
// afterwards, also when a failed assertion leaves the test early: a clock
// installed by hand would stay behind, pointing at a clock that is gone.
class ClockGuard {
 public:
  explicit ClockGuard(platform::Clock& clock) : previous_(&platform::GetClock()) {
    platform::SetClock(&clock);
  }
  ~ClockGuard() { platform::SetClock(previous_ == &platform::SystemClock() ? nullptr : previous_); }
  ClockGuard(const ClockGuard&) = delete;
  ClockGuard& operator=(const ClockGuard&) = delete;

 private:
  platform::Clock* previous_;
};

class VirtualClock final : public platform::Clock {
 public:
  VirtualClock() : guard_(*this) {}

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
  // How many sleeps lasted exactly `ms`.
  size_t SleepsOf(uint32_t ms) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<size_t>(std::count(sleeps_.begin(), sleeps_.end(), ms));
  }

 private:
  std::atomic<uint64_t> nowMs_{1000};
  mutable std::mutex mutex_;
  std::vector<uint32_t> sleeps_;
  // Last, so that the clock is taken out of force before its state goes.
  ClockGuard guard_;
};

}  // namespace testing_support
