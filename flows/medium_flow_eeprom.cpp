// The EEPROM read, write and erase flows.
#include <algorithm>

#include "diag/trace_log.h"
#include "flows/medium_flow.h"
#include "hubaccess/notify.h"
#include "hubaccess/transfer_retry.h"

namespace {

// The EEPROM needs its settle time only after a transfer it accepted; a
// refused one is tried again at once.
constexpr RetryPolicy kEepromRetry{3, 128, RetryWait::kAfterSuccess};

}  // namespace

// The hub library answers 0 for success and this method 1, so the lambda turns the result round.
// Offset, buffer and length go through unchecked.
int CMpFlow2::MP_ReadEepromEx(uint32_t offset, uint8_t* buffer, uint32_t length) {
  TraceScope trace("CMpFlow2::MP_ReadEepromEx", kTraceDevice);
  return RetryTransfer(reporter(), kEepromRetry,
                       [&] { return QsHub_ReadEEPROM(m_hHub, offset, buffer, length) == 0; })
             ? 1
             : 0;
}

// A retry sends the same range again from its start.
int CMpFlow2::MP_UpdateEepromEx(uint32_t offset, const uint8_t* buffer, uint32_t length) {
  TraceScope trace("CMpFlow2::MP_UpdateEepromEx", kTraceDevice);
  return RetryTransfer(reporter(), kEepromRetry,
                       [&] { return QsHub_WriteEEPROM(m_hHub, offset, buffer, length) == 0; })
             ? 1
             : 0;
}

// The buffer must hold kEepromSize bytes; after a 0 it may be partly filled.
int CMpFlow2::MP_ReadEeprom(uint8_t* buffer) {
  TraceScope trace("CMpFlow2::MP_ReadEeprom", kTraceDevice);
  if (buffer == nullptr) return 0;
  for (uint32_t offset = 0; offset < kEepromSize;) {
    // Tested between chunks, so a transfer already begun is not cut short; the caller sees the
    // same 0 as for a failed read.
    if (IsStopRequested()) return 0;
    const uint32_t chunk = std::min(kEepromChunk, kEepromSize - offset);
    if (!MP_ReadEepromEx(offset, buffer + offset, chunk)) return 0;
    offset += chunk;
  }
  return 1;
}

// Chunks written before a stop or failure stay in the EEPROM, and nothing is read back here.
int CMpFlow2::MP_UpdateEeprom(const uint8_t* buffer, uint32_t length) {
  TraceScope trace("CMpFlow2::MP_UpdateEeprom", kTraceDevice);
  if (length == 0 || buffer == nullptr) return 0;
  for (uint32_t offset = 0; offset < length;) {
    if (IsStopRequested()) return 0;
    // Shortens the last piece: with a chunk of 16, a length of 40 would go out as 16, 16 and 8.
    const uint32_t chunk = std::min(kEepromChunk, length - offset);
    if (!MP_UpdateEepromEx(offset, buffer + offset, chunk)) return 0;
    offset += chunk;
  }
  return 1;
}

// Erasing is a plain write of 0xFF over the whole EEPROM, so a stop can leave it partly blank.
int CMpFlow2::MP_EraseEeprom() {
  TraceScope trace("CMpFlow2::MP_EraseEeprom", kTraceDevice);
  uint8_t blank[kEepromSize];
  std::fill(blank, blank + kEepromSize, 0xFF);
  return MP_UpdateEeprom(blank, kEepromSize);
}
