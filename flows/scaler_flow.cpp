// The scaler update as a whole: validation, preparation of the bridge and the
// flash, the page loop with its progress, the user-code tag and the release.
#include <algorithm>
#include <cstdio>
#include <string>

#include "console/console_write.h"
#include "diag/trace_log.h"
#include "flows/scaler_flow.h"
#include "hubaccess/notify.h"
#include "platform/clock.h"
#include "res/strings.h"

namespace {

constexpr uint32_t kAfterInitialWaitMs = 10;
constexpr uint32_t kBeforeFinishWaitMs = 40;

std::string Format(const char* format, uint32_t value) {
  char text[160];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// A failure line shown on the console and kept in the trace. The trace ends
// its lines with CR LF itself, so the console's CR is not doubled there.
void ReportLine(const TraceScope& scope, const std::string& text, bool overwrite, int colour) {
  ConsoleWrite(text, overwrite, colour);
  std::string line = text;
  const size_t crlf = line.rfind("\r\n");
  if (crlf != std::string::npos && crlf + 2 == line.size()) line.erase(crlf, 1);
  TraceLine(scope, "%s", line.c_str());
}

}  // namespace

uint32_t CMpFlow3::DefaultUserCodeArea(uint32_t length) {
  const uint64_t blocks =
      (static_cast<uint64_t>(length) + scaler::kBlockSize - 1) / scaler::kBlockSize;
  const uint32_t count = static_cast<uint32_t>(std::min<uint64_t>(blocks, 0xFFFF));
  return (count << 16) | scaler::kUserCodeFirstBlock;
}

int CMpFlow3::MP_I2C_Initial(uint32_t length, uint32_t ppReg, uint32_t wpReg, uint32_t codeMode,
                             uint32_t userArea) {
  TraceScope scope("CMpFlow3::MP_I2C_Initial", kTraceDevice);
  if (!MP_EnterSPIMode()) {
    TraceLine(scope, "I2C MP_EnterSPIMode failed.\n");
    return 0;
  }
  // The flash ignores erases and programs it is not prepared for, and the
  // page loop cannot see that; a preparation that did not go through fails
  // here rather than ending as an update that wrote nothing.
  if (!I2C_SetupBridge() || !I2C_ReleaseWriteProtect(ppReg, wpReg) || !I2C_UnprotectFlash()) {
    TraceLine(scope, "I2C bridge or flash preparation failed.\n");
    return 0;
  }
  const uint64_t span = codeMode != 0 ? userArea : static_cast<uint64_t>(length) + 0xFFFF;
  const uint32_t count = static_cast<uint32_t>(span >> 16);
  return I2C_EraseBlocks(userArea, count);
}

int CMpFlow3::MP_UpdateScalar(const uint8_t* image, uint32_t length, uint32_t ppReg, uint32_t wpReg,
                              uint32_t codeMode, uint32_t userArea) {
  TraceScope scope("CMpFlow3::MP_UpdateScalar", kTraceDevice);
  if (!SendSlaveAddress()) {
    ReportLine(scope, "Ostinel set slave address failed! \r\n", false, kConsoleRed);
    return 0;
  }
  if (!MP_I2C_Initial(length, ppReg, wpReg, codeMode, userArea)) {
    ReportLine(scope, "Scalar update initilize I2C failed! \r\n", false, kConsoleRed);
    return 0;
  }
  platform::SleepMs(kAfterInitialWaitMs);
  int result = 1;
  if (!I2C_SetPageSize(scaler::kPageSize)) {
    ReportLine(scope, "Scalar update set page size failed! \r\n", false, kConsoleRed);
    result = 0;
  }

  const uint32_t base = codeMode != 0 ? (userArea & 0xFFFF) * scaler::kBlockSize : 0;
  uint32_t written = 0;
  while (result == 1 && written < length) {
    if (IsStopRequested()) {
      result = 0;
      break;
    }
    const uint32_t chunk = std::min(scaler::kPageSize, length - written);
    if (!MP_I2C_WriteSerialFlash(base + written, image + written, chunk)) {
      ReportLine(scope,
                 Format("Scalar Update Call MP_I2C_WriteSerialFlash Failed, startAddr=0x%x. \n",
                        base + written),
                 true, kConsoleCyan);
      result = 0;
      break;
    }
    written += chunk;
    const uint32_t percent =
        20 + static_cast<uint32_t>(static_cast<uint64_t>(written) * 35 / length);
    ConsoleWrite(Format("Scalar Update Progress %u%%! ", percent), true, kConsoleCyan);
    ReportProgress(percent);
  }

  if (result == 1 && codeMode == 1) {
    static const uint8_t kTag[2] = {0xAA, 0x55};
    if (!MP_I2C_WriteSerialFlash(scaler::kUserCodeTagAddress, kTag, sizeof kTag)) {
      ReportLine(scope,
                 Format("Scalar Update Call MP_I2C_WriteSerialFlash to write UserCode Tag 0xAA55 "
                        "failed, startAddr=0x%x. \n",
                        scaler::kUserCodeTagAddress),
                 true, kConsoleCyan);
      result = 0;
    }
  }
  ConsoleWrite("Scalar Update Progress 100%! \r\n", true, kConsoleCyan);
  return result;
}

int CMpFlow3::UpdateScalarFirmware(const uint8_t* image, uint32_t length,
                                   const ScalarParams* params) {
  TraceScope scope("CMpFlow3::UpdateScalarFirmware", kTraceDevice);
  if (params == nullptr || (image == nullptr && length != 0)) {
    ConsoleWrite("Scalar update input parameter cannot be NULL! \r\n", false, kConsoleRed);
    ReportError(msg::kScalerInvalidPointer);
    return 0;
  }
  if (params->codeMode == 1 &&
      (length <= scaler::kBlockSize || image[scaler::kUserCodeTagOffset] != 0xAA ||
       image[scaler::kUserCodeTagOffset + 1] != 0x55)) {
    ConsoleWrite("Scalar user code data validation failed! \r\n", false, kConsoleRed);
    ReportError(msg::kUserCodeTagMissing);
    return 0;
  }
  if (!AllocWorkBuffers(length)) {
    ConsoleWrite("Clear hold info for Scalar failed! \r\n", false, kConsoleRed);
    ReportError(msg::kMallocDataFail);
    return 0;
  }

  // Without an area of its own, a user-code update would erase nothing and
  // land on the boot code at address 0; it goes to the user-code area, whose
  // blocks (and the tag block below them) are erased first.
  uint32_t userArea = params->userArea;
  if (params->codeMode != 0 && userArea == 0) {
    userArea = DefaultUserCodeArea(length);
    TraceLine(scope, "user-code area 0x%08X\n", userArea);
  }

  const int result =
      MP_UpdateScalar(image, length, params->ppReg, params->wpReg, params->codeMode, userArea);
  if (result == 0) ReportError(msg::kUpdateI2cFail);

  platform::SleepMs(kBeforeFinishWaitMs);
  I2C_Finish();
  return result;
}
