/*
 * Hands out the clock in force and carries out its waits. GetClock reads an atomic pointer that
 * SetClock stores and falls back to the system clock while it is null. A wait on a WakeSignal goes
 * to that clock: the real one blocks on the signal's condition variable, while the default looks,
 * sleeps and looks again.
 */
#include "platform/clock.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <ctime>

namespace platform {

// The real clock's wait needs the signal's own lock and condition.
class RealClockAccess {
 public:
  static bool Wait(WakeSignal& signal, uint32_t ms) {
    std::unique_lock<std::mutex> lock(signal.mutex_);
    // The predicate is tested before blocking, so a signal given earlier returns at once and a
    // spurious wake-up goes back to waiting.
    signal.given_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return signal.pending_; });
    const bool given = signal.pending_;
    signal.pending_ = false;
    return given;
  }
};

namespace {

class RealClock final : public Clock {
 public:
  uint32_t TickMs() override {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // The cast below keeps the low 32 bits, so the count restarts at 0 after 4294967295 ms, about
    // 49.7 days.
    const uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000u + ts.tv_nsec / 1000000;
    return static_cast<uint32_t>(ms);
  }

  void SleepMs(uint32_t ms) override {
    timespec left{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    // nanosleep leaves the unslept rest in `left`, so an interrupted sleep resumes instead of
    // starting over.
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
  }

  bool WaitForSignal(WakeSignal& signal, uint32_t ms) override {
    return RealClockAccess::Wait(signal, ms);
  }

  LocalTime Now() override {
    const time_t now = time(nullptr);
    tm parts{};
    localtime_r(&now, &parts);
    LocalTime t;
    t.year = parts.tm_year + 1900;
    t.month = parts.tm_mon + 1;
    t.day = parts.tm_mday;
    t.hour = parts.tm_hour;
    t.minute = parts.tm_min;
    t.second = parts.tm_sec;
    return t;
  }
};

std::atomic<Clock*> g_clockInForce{nullptr};

}  // namespace

bool Clock::WaitForSignal(WakeSignal& signal, uint32_t ms) {
  if (signal.Take()) return true;
  SleepMs(ms);
  return signal.Take();
}

void WakeSignal::Give() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    pending_ = true;
  }
  given_.notify_all();
}

bool WakeSignal::Take() {
  std::lock_guard<std::mutex> lock(mutex_);
  const bool given = pending_;
  pending_ = false;
  return given;
}

Clock& SystemClock() {
  static RealClock clock;
  return clock;
}

Clock& GetClock() {
  Clock* clock = g_clockInForce.load(std::memory_order_acquire);
  return clock ? *clock : SystemClock();
}

void SetClock(Clock* clock) {
  g_clockInForce.store(clock, std::memory_order_release);
}

}  // namespace platform
