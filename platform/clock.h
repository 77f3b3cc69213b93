// The one clock of the program: every tick count, wait and local time goes
// through it, so that tests can run whole flows in virtual time.
#pragma once

#include <cstdint>

namespace platform {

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

}  // namespace platform
