/*
 * Implements the system clock on std::chrono's steady clock, so time stamps never step back when
 * the wall clock is set.
 */
#include "qshublib/clock.h"

#include <chrono>
#include <thread>

namespace qshub {
namespace {

class MonotonicClock final : public Clock {
 public:
  uint64_t NowMs() override {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
  }
  void SleepMs(uint32_t ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
};

}  // namespace

Clock& SystemClock() {
  // Built at the first call; C++ makes that initialisation thread-safe.
  static MonotonicClock clock;
  return clock;
}

}  // namespace qshub
