// The library's time: every wait of the library (a busy flash, a hub away after its reset) and
// every time stamp it writes goes through a Clock. The library cannot use the program's clock
// (it includes no program header), so it has this one of its own. A transport hands out the
// clock of its bus; the real transports keep the system clock, and only the fuzzer and tests
// give theirs a clock in virtual time, so a user cannot switch it by accident.
#pragma once

#include <cstdint>

namespace qshub {

class Clock {
 public:
  virtual ~Clock() = default;
  // Monotonic milliseconds since an arbitrary start. Any thread.
  virtual uint64_t NowMs() = 0;
  // Blocks the calling thread for `ms` milliseconds. Any thread.
  virtual void SleepMs(uint32_t ms) = 0;
};

// The monotonic system clock; it holds no state, so one instance serves every caller.
Clock& SystemClock();

}  // namespace qshub
