// The retry loop of a single library transfer. Flash, EEPROM, EFUSE and the
// hub reset each retry a failed call a few times, but each gives the hub its
// pause at a different point; the caller names that point where it chooses
// its retry, so the rule is read there rather than worked out from a loop.
#pragma once

#include <cstdint>

#include "hubaccess/reporter.h"
#include "platform/clock.h"

// When the pause between tries falls.
enum class RetryWait {
  // After each call, whatever it answered: the call has started work on the
  // chip (a flash erase or program) that needs the time either way.
  kAfterEveryTry,
  // Only after a call that succeeded: the medium needs settle time after an
  // accepted transfer before the next one; a refused transfer changed
  // nothing and is tried again at once.
  kAfterSuccess,
  // Only after a call that failed, before the next try: a success goes on at
  // once.
  kAfterFailure,
};

struct RetryPolicy {
  int attempts;
  uint32_t waitMs;
  RetryWait wait;
};

// Runs `transfer` (a callable returning true on success) up to
// `policy.attempts` times and returns true at its first success. A stop
// request seen before a try (`reporter`'s) ends the loop with false, without a report and
// without calling the transfer again. Waits go through the platform clock.
// Nothing is reported and the result code is left alone: the caller decides
// what a failure means, and an operation that retries whole steps keeps its
// own account of them (RetriedAttempts).
template <typename Transfer>
bool RetryTransfer(Reporter& reporter, const RetryPolicy& policy, Transfer&& transfer) {
  for (int attempt = 0; attempt < policy.attempts; ++attempt) {
    if (reporter.IsStopRequested()) return false;
    const bool succeeded = transfer();
    const bool pause = policy.wait == RetryWait::kAfterEveryTry ||
                       (succeeded ? policy.wait == RetryWait::kAfterSuccess
                                  : policy.wait == RetryWait::kAfterFailure);
    if (pause) platform::SleepMs(policy.waitMs);
    if (succeeded) return true;
  }
  return false;
}
