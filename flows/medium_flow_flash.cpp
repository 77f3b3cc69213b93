// The flash firmware update flow and its block loops.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <new>
#include <vector>

#include "config/ic_quirks.h"
#include "config/ic_type_ini.h"
#include "config/profile_accessors.h"
#include "console/console_write.h"
#include "diag/trace_log.h"
#include "flows/medium_flow.h"
#include "hubaccess/notify.h"
#include "hubaccess/transfer_retry.h"
#include "res/strings.h"

namespace {

// Every flash call, erase, program or read, is followed by the pause, even
// one that failed: the chip may still be busy with what the call began.
constexpr RetryPolicy kFlashRetry{3, 128, RetryWait::kAfterEveryTry};
constexpr uint32_t kTagBlock = 256;
constexpr uint16_t kResetPatchAddr = 0xDF3D;
constexpr uint16_t kRomReadGateAddr = 0xDF38;

// Shares of the whole update: writing 20..55, reading back 55..90.
constexpr uint32_t kWriteShareStart = 20;
constexpr uint32_t kReadShareStart = 55;
constexpr uint32_t kShareWidth = 35;

// The profile's pre-offset, taken off every tag position once a profile file
// was found.
int64_t TagShift() {
  if (g_pIcTypeIni == nullptr || g_pIcTypeIni->iniFiles.empty()) return 0;
  return static_cast<uint8_t>(GetPreOffset());
}

// Where the tag bytes go and every other place the hub could take for a tag:
// the hub boots from the first pair it meets searching back from the end, so
// a pair at an earlier 256-byte step is as dangerous as the tag itself while
// the image is incomplete. Ascending, so the tag at `tag` comes last. A pair
// whose position would fall before the image gives the hub nothing to boot.
std::vector<uint32_t> HeldBackPositions(const uint8_t* image, int32_t tag) {
  std::vector<uint32_t> held;
  const int64_t shift = TagShift();
  const int64_t hit = static_cast<int64_t>(tag) + shift;
  for (int64_t offset = hit % kTagBlock; offset < hit; offset += kTagBlock) {
    if (IsTagPair(image[offset], image[offset + 1], true) && offset >= shift) {
      held.push_back(static_cast<uint32_t>(offset - shift));
    }
  }
  held.push_back(static_cast<uint32_t>(tag));
  return held;
}

// Every place on the hub's boot grid (each 256-byte step of the flash) that
// holds a pair in `flash`, which starts at flash offset `base`.
void CollectFlashPairs(const uint8_t* flash, uint32_t base, uint32_t length,
                       std::vector<uint32_t>* found) {
  for (uint32_t at = (kTagBlock - base % kTagBlock) % kTagBlock; at + 1 < length; at += kTagBlock) {
    if (IsTagPair(flash[at], flash[at + 1], true)) found->push_back(base + at);
  }
}

uint32_t ShareOf(uint32_t start, uint64_t done, uint32_t length) {
  // 64-bit so that large images cannot overflow the product.
  return start + static_cast<uint32_t>(done * kShareWidth / length);
}

}  // namespace

bool IsTagPair(uint8_t first, uint8_t second, bool firmwarePairs) {
  return (first == 0x55 && second == 0xAA) || (first == 0xAA && second == 0x55) ||
         (firmwarePairs && first == 0x3C && second == 0xC3);
}

int32_t FindTagBlock(const uint8_t* image, uint32_t length, bool firmwarePairs) {
  if (image == nullptr || length < kTagBlock) return kNoBlock;
  int64_t hit = -1;
  for (int64_t offset = static_cast<int64_t>(length) - kTagBlock; offset >= 0;
       offset -= kTagBlock) {
    if (IsTagPair(image[offset], image[offset + 1], firmwarePairs)) {
      hit = offset;
      break;
    }
  }
  if (hit < 0) return kNoBlock;
  hit -= TagShift();
  // A pre-offset larger than the hit would point before the image; such a
  // position cannot be used without reading outside it.
  if (hit < 0 || hit > INT32_MAX) return kNoBlock;
  return static_cast<int32_t>(hit);
}

int32_t CMpFlow2::FindFirmwareTag(const uint8_t* image, uint32_t length) {
  return FindTagBlock(image, length, true);
}

void CMpFlow2::ShowFlashProgress(uint32_t percent) {
  if (percent < m_nProgressShown) return;
  m_nProgressShown = percent;
  char line[64];
  std::snprintf(line, sizeof line, "Update flash code complete %u%%.", percent);
  ConsoleWrite(line, true, kConsoleCyan);
  ReportProgress(percent);
}

int CMpFlow2::MP_WriteFlashEx(uint32_t offset, const uint8_t* buffer, uint32_t length) {
  TraceScope trace("CMpFlow2::MP_WriteFlashEx", kTraceDevice);
  return RetryTransfer(reporter(), kFlashRetry,
                       [&] { return QsHub_WriteFlash2(m_hHub, offset, buffer, length) == 0; })
             ? 1
             : 0;
}

int CMpFlow2::MP_ReadFlashEx(uint32_t offset, uint8_t* buffer, uint32_t length) {
  TraceScope trace("CMpFlow2::MP_ReadFlashEx", kTraceDevice);
  return RetryTransfer(reporter(), kFlashRetry,
                       [&] { return QsHub_ReadFlash2(m_hHub, offset, buffer, length) == 0; })
             ? 1
             : 0;
}

int CMpFlow2::MP_UpdateFlashEx(uint32_t offset, const uint8_t* buffer, uint32_t length) {
  TraceScope trace("CMpFlow2::MP_UpdateFlashEx", kTraceDevice);
  return MP_WriteFlashEx(offset, buffer, length);
}

int CMpFlow2::MP_EraseFlash() {
  TraceScope trace("CMpFlow2::MP_EraseFlash", kTraceDevice);
  int32_t timeoutMs = 5000;
  GetHubEraseTimeOut(&timeoutMs);
  QsHub_ChangeMCUClk(m_hHub, 0);
  if (!RetryTransfer(reporter(), kFlashRetry, [&] {
        return QsHub_EraseFlash2(m_hHub, 0, static_cast<uint32_t>(timeoutMs)) == 0;
      })) {
    return 0;
  }
  // The chip finishes an erase once begun, so the library's wait for it
  // cannot be cut short; a stop that came in meanwhile ends the erase step
  // here, before anything is written.
  return IsStopRequested() ? 0 : 1;
}

int CMpFlow2::MP_UpdateFlash(const uint8_t* image, uint32_t length) {
  TraceScope trace("CMpFlow2::MP_UpdateFlash", kTraceDevice);
  if (image == nullptr) return 0;
  return TransferFlashBlocks(trace, length, kWriteShareStart, [&](uint32_t offset, uint32_t chunk) {
    return MP_UpdateFlashEx(offset, image + offset, chunk) != 0;
  });
}

int CMpFlow2::MP_ReadFlash(uint8_t* buffer, uint32_t length) {
  TraceScope trace("CMpFlow2::MP_ReadFlash", kTraceDevice);
  if (buffer == nullptr) return 0;
  return TransferFlashBlocks(trace, length, kReadShareStart, [&](uint32_t offset, uint32_t chunk) {
    return MP_ReadFlashEx(offset, buffer + offset, chunk) != 0;
  });
}

int CMpFlow2::TransferFlashBlocks(const TraceScope& trace, uint32_t length, uint32_t shareStart,
                                  const std::function<bool(uint32_t, uint32_t)>& transfer) {
  int32_t blockSize = 4096;
  GetFlashBlockSize(&blockSize);
  if (length == 0 || blockSize <= 0) return 0;
  uint32_t offset = 0;
  while (offset < length) {
    if (IsStopRequested()) return 0;
    const uint32_t chunk = std::min<uint32_t>(static_cast<uint32_t>(blockSize), length - offset);
    if (!transfer(offset, chunk)) return 0;
    offset += chunk;
    ShowFlashProgress(ShareOf(shareStart, offset, length));
    TraceLine(trace, "Print Complete\n");
  }
  return 1;
}

// Any pair of the old firmware on the hub's boot grid, not only the one where
// the new tag goes, would let the hub boot a flash that an interrupted erase
// left half gone. Collects them with the new tag's place, highest first, so
// that the hub, searching from the end, never meets a pair over content
// already changed while they are cleared.
int CMpFlow2::FindOldTags(int32_t tag, uint32_t length, std::vector<uint32_t>* pairs) {
  TraceScope trace("CMpFlow2::FindOldTags", kTraceDevice);
  int32_t blockSize = 4096;
  GetFlashBlockSize(&blockSize);
  int32_t codeSize = 0;
  GetFlashCodeSize(&codeSize);
  if (blockSize <= 0) return 0;
  const uint32_t span = std::max(length, codeSize > 0 ? static_cast<uint32_t>(codeSize) : 0u);
  if (tag != kNoBlock) pairs->push_back(static_cast<uint32_t>(tag));
  // The scan is not the download: one read of the whole span (the library
  // splits it into transfers) costs one wait instead of one a flash block.
  // It lands in the read-back buffer, which the read-back overwrites later.
  std::vector<uint8_t> own;
  uint8_t* area = m_workA.data();
  if (m_workA.size() < span) {
    own.resize(span);
    area = own.data();
  }
  if (span > 0 && !MP_ReadFlashEx(0, area, span)) return 0;
  CollectFlashPairs(area, 0, span, pairs);
  std::sort(pairs->begin(), pairs->end(), std::greater<uint32_t>());
  pairs->erase(std::unique(pairs->begin(), pairs->end()), pairs->end());
  return 1;
}

// A stop request ends a transfer loop without a report of its own; the step
// that ran the loop then reports its failure like any other, so that a
// cancelled update never looks like a finished one.
int CMpFlow2::UpdateFlashCode(const uint8_t* image, uint32_t length) {
  TraceScope trace("CMpFlow2::UpdateFlashCode", kTraceDevice);
  if (image == nullptr || !AllocWorkBuffers(length)) {
    ReportError(msg::kMallocDataFail);
    return 0;
  }
  const int32_t tag = FindFirmwareTag(image, length);
  const std::vector<uint32_t> held = StageImage(image, length, tag);
  ReportStep(kStepPrepare);
  if (!ClearOldTags(tag, length)) return 0;
  ReportStep(kStepErase);
  if (!MP_EraseFlash()) return FailFlashStep("Erase flash fail.\r\n", msg::kEraseFlashFail);
  ConsoleWrite("Erase flash success.\r\n", false, kConsoleDefault);
  if (!WriteAndVerifyStaged(length)) return 0;
  ReportStep(kStepTag);
  if (!WriteHeldBackPairs(image, held)) return 0;
  ApplyResetPatch();
  ReportStep(kStepRestart);
  if (!ResetAndReopen(kResetCodeAfterFlash)) {
    if (IsStopRequested()) {
      // The flash holds the new firmware, verified and tagged, and the hub
      // boots it; only the wait to see it back was cut short. That is no
      // failed reset: the update ends as stopped, with no error of its own.
      ConsoleWrite("Stopped while the hub restarted: the new firmware is written and verified.\r\n",
                   false, kConsoleCyan);
      return 0;
    }
    ReportError(msg::kResetDeviceFail);
    return 0;
  }
  return 1;
}

int CMpFlow2::FailFlashStep(const char* consoleText, uint32_t id) {
  ConsoleWrite(consoleText, false, kConsoleRed);
  ReportError(id);
  return 0;
}

// Buffer B is what goes into the flash: the image with its tag, and any other
// pair the hub could boot from, held back as erased bytes. Working on the copy
// leaves the caller's image as it was on every way out.
std::vector<uint32_t> CMpFlow2::StageImage(const uint8_t* image, uint32_t length, int32_t tag) {
  if (length != 0) std::memcpy(m_workB.data(), image, length);
  std::vector<uint32_t> held;
  if (tag != kNoBlock) {
    held = HeldBackPositions(image, tag);
    for (uint32_t at : held) m_workB[at] = m_workB[at + 1] = 0xFF;
  }
  return held;
}

// A tag left over from the old firmware would survive an interrupted update;
// clearing its bits first makes sure it cannot. When they cannot be cleared,
// nothing is erased: an erase cut short by a power loss would leave the old
// tag over a half-erased flash, which the hub would boot. Untouched, the
// flash still holds the old firmware whole.
int CMpFlow2::ClearOldTags(int32_t tag, uint32_t length) {
  std::vector<uint32_t> oldTags;
  if (!FindOldTags(tag, length, &oldTags)) {
    // A stop ends the update as a failed write, like a stop at any other
    // step before the read-back.
    const bool stopped = IsStopRequested();
    return stopped ? FailFlashStep("Update flash fail.\r\n", msg::kUpdateFlashDataFail)
                   : FailFlashStep("Read flash fail.\r\n", msg::kReadFlashFail);
  }
  static const uint8_t kCleared[2] = {0x00, 0x00};
  for (uint32_t at : oldTags) {
    if (!MP_UpdateFlashEx(at, kCleared, 2)) {
      return FailFlashStep("Update flash fail.\r\n", msg::kUpdateFlashDataFail);
    }
  }
  return 1;
}

int CMpFlow2::WriteAndVerifyStaged(uint32_t length) {
  const uint8_t* const staged = m_workB.data();
  ReportStep(kStepWrite);
  if (!MP_UpdateFlash(staged, length)) {
    return FailFlashStep("Update flash fail.\r\n", msg::kUpdateFlashDataFail);
  }
  ReportStep(kStepVerify);
  if (!MP_ReadFlash(m_workA.data(), length)) {
    return FailFlashStep("Read flash fail.\r\n", msg::kReadFlashFail);
  }
  if (std::memcmp(staged, m_workA.data(), length) != 0) {
    return FailFlashStep("Compare flash code with firmware fail.\r\n", msg::kCompareDataFail);
  }
  return 1;
}

// Lowest first and the tag last: until the tag is in, the hub can only boot a
// pair that stands over the whole verified image.
int CMpFlow2::WriteHeldBackPairs(const uint8_t* image, const std::vector<uint32_t>& held) {
  uint8_t* const staged = m_workB.data();
  for (uint32_t at : held) {
    staged[at] = image[at];
    staged[at + 1] = image[at + 1];
    if (!MP_UpdateFlashEx(at, staged + at, 2)) {
      return FailFlashStep("Write Tag fail.\r\n", msg::kWriteTagFail);
    }
  }
  return 1;
}

void CMpFlow2::ApplyResetPatch() {
  int32_t resetPatch = 0;
  GetHubResetPatch(&resetPatch);
  if (resetPatch != 1) return;
  uint8_t value = 0xFF;
  QsHub_ReadMem(m_hHub, kResetPatchAddr, &value, 1);
  value = static_cast<uint8_t>(value & ~0x02);
  QsHub_WriteMem(m_hHub, kResetPatchAddr, &value, 1);
}

int CMpFlow2::ReadFlashImage() {
  TraceScope trace("CMpFlow2::ReadFlashImage", kTraceDevice);
  m_dataImage = {};
  m_nDataBlock = kNoBlock;
  int32_t codeSize = 0;
  GetFlashCodeSize(&codeSize);
  if (codeSize > 0) {
    try {
      m_dataImage.assign(static_cast<uint32_t>(codeSize), 0xFF);
    } catch (const std::bad_alloc&) {
      // A code size beyond this machine's memory is a read that cannot happen.
      m_dataImage = {};
      ReportError(msg::kReadFlashFail);
      return 0;
    }
  }

  if (IcHasQuirk(g_strIcName, IcQuirk::kRomCodeReadGate) && m_bRomCodeReady) {
    static const uint8_t kZero = 0x00;
    QsHub_WriteMem(m_hHub, kRomReadGateAddr, &kZero, 1);
  }
  if (!MP_ReadFlash(m_dataImage.data(), static_cast<uint32_t>(m_dataImage.size()))) {
    ReportError(msg::kReadFlashFail);
    return 0;
  }
  return 1;
}
