// The one clock of the program: every tick count, wait and local time goes
// through it, so that tests can run whole flows in virtual time.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace platform {

class WakeSignal;

struct LocalTime {
  int year = 0;
  int month = 0;  // 1..12
  int day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
};

class Clock {
 public:
  virtual ~Clock() = default;
  // Milliseconds since an arbitrary start; wraps like a 32-bit tick count.
  virtual uint32_t TickMs() = 0;
  // Blocks the calling thread for at least `ms` milliseconds.
  virtual void SleepMs(uint32_t ms) = 0;
  virtual LocalTime Now() = 0;
  // Blocks until `signal` is given or `ms` milliseconds have passed; true
  // when it was given (and takes it). This default looks once before and once
  // after a plain sleep, which is how a virtual clock waits; the real clock
  // wakes at once.
  virtual bool WaitForSignal(WakeSignal& signal, uint32_t ms);
};

// A wake-up one thread waits for and any other may give: the wait for a
// board ends as soon as the bus changes, not at the next look. A signal given
// while nobody waits is kept for the next wait.
class WakeSignal {
 public:
  void Give();
  // Takes a signal given since the last take; false when none was.
  bool Take();

 private:
  friend class RealClockAccess;
  std::mutex mutex_;
  std::condition_variable given_;
  bool pending_ = false;
};

// The real clock: CLOCK_MONOTONIC, nanosleep and localtime_r.
Clock& SystemClock();

// The clock in force. Tests install their own with SetClock and restore the
// previous one afterwards; nullptr restores the system clock.
Clock& GetClock();
void SetClock(Clock* clock);

// Shorthands for the clock in force.
inline uint32_t TickMs() {
  return GetClock().TickMs();
}
inline void SleepMs(uint32_t ms) {
  GetClock().SleepMs(ms);
}
inline bool WaitForSignal(WakeSignal& signal, uint32_t ms) {
  return GetClock().WaitForSignal(signal, ms);
}

}  // namespace platform
