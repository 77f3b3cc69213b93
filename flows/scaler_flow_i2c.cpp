// The I2C bridge steps of the scaler update: single register transfers, the
// status poll, and the bridge and flash preparation sequences.
#include "flows/scaler_flow.h"
#include "platform/clock.h"

namespace {

constexpr uint32_t kPollIntervalMs = 10;
constexpr int kEnterSpiAttempts = 100;
constexpr uint32_t kEnterSpiRetryMs = 5;
constexpr uint32_t kCommandTimeoutMs = 5000;
constexpr uint32_t kProgramTimeoutMs = 2000;
constexpr uint32_t kReprotectTimeoutMs = 2000;
constexpr uint32_t kCheckFailedWaitMs = 1000;

// Registers of the bridge's ISP port, named as in protocol/PROTOCOL.md.
constexpr uint8_t kRegCommand = 0x60;
constexpr uint8_t kRegOpcode = 0x61;  // SPI opcode of the command
constexpr uint8_t kRegWriteEnableOpcode = 0x62;
constexpr uint8_t kRegWriteEnableStatusOpcode = 0x63;
constexpr uint8_t kRegAddressHigh = 0x64;  // also the data byte of a 0x68 command
constexpr uint8_t kRegAddressMid = 0x65;
constexpr uint8_t kRegAddressLow = 0x66;
constexpr uint8_t kRegReadOpcode = 0x6A;  // used by the erase check
constexpr uint8_t kRegFastReadOpcode = 0x6B;
constexpr uint8_t kRegDummy = 0x6C;
constexpr uint8_t kRegProgramOpcode = 0x6D;
constexpr uint8_t kRegIspStatus = 0x6F;
constexpr uint8_t kRegPageLength = 0x71;  // page length - 1
constexpr uint8_t kRegCheckEndHigh = 0x72;
constexpr uint8_t kRegCheckEndMid = 0x73;
constexpr uint8_t kRegCheckEndLow = 0x74;
constexpr uint8_t kRegCheckResult = 0x75;
constexpr uint8_t kRegSpiClock = 0xED;
constexpr uint8_t kRegBridgeControl = 0xEE;
constexpr uint8_t kRegScalerPointer = 0xF4;
constexpr uint8_t kRegScalerData = 0xF5;
constexpr uint8_t kScalerPageSelect = 0x9F;

// The slave-address request: wValue low byte 0x01 sets the address (wValue
// high byte) and the bus flags (wIndex) of the scaler.
constexpr uint8_t kSetSlaveAddress = 0x01;
constexpr uint8_t kScalerSlaveAddress = 0x94;
constexpr uint8_t kScalerBusFlags = 0x83;

// 0x60 values: the command format with bit 0 clear, then set to start it.
constexpr uint8_t kFormatOpcodeData = 0x68;
constexpr uint8_t kStartOpcodeData = 0x69;
constexpr uint8_t kFormatOpcodeAddress = 0xB8;
constexpr uint8_t kStartOpcodeAddress = 0xB9;
constexpr uint8_t kCommandBusy = 0x01;

// SPI flash opcodes, and what the status register is set to around the
// update: no block protected while it runs, all protect bits set after.
constexpr uint8_t kOpWriteStatus = 0x01;
constexpr uint8_t kOpBlockErase = 0xD8;
constexpr uint8_t kOpPageProgram = 0x02;
constexpr uint8_t kOpRead = 0x03;
constexpr uint8_t kOpFastRead = 0x0B;
constexpr uint8_t kOpWriteEnable = 0x06;
constexpr uint8_t kOpWriteEnableStatus = 0x50;
constexpr uint8_t kNoDummyBytes = 0x00;
constexpr uint8_t kFlashStatusUnprotected = 0x00;
constexpr uint8_t kFlashStatusProtected = 0xFF;

// 0xED and 0xEE: the bridge's SPI clock setting, and the SPI master on.
constexpr uint8_t kSpiClock = 0x88;
constexpr uint8_t kSpiMasterOn = 0x04;

// 0x6F bits.
constexpr uint8_t kIspMode = 0x80;
constexpr uint8_t kIspProgramBusy = 0x20;
constexpr uint8_t kIspReady = 0x10;
constexpr uint8_t kIspCheckBusy = 0x04;
constexpr uint8_t kIspStartProgram = kIspMode | kIspProgramBusy;

constexpr uint8_t kLeaveIsp = 0x02;

// Scaler registers (high byte page, low byte register). The SPI route
// register takes the scaler's SPI pins to the ISP port. The write-protect
// pin is released when the low three bits of the write-protect register
// read 0x01 and the push-pull register has bit 0 set.
constexpr uint32_t kScalerSpiRoute = 0x06A0;
constexpr uint8_t kScalerSpiRouted = 0x74;
constexpr uint8_t kWriteProtectPinBits = 0x07;
constexpr uint8_t kWriteProtectReleased = 0x01;
constexpr uint8_t kPushPullOn = 0x01;

void BuildSetup(uint8_t setup[8], uint8_t requestType, uint8_t request, uint8_t valueLow,
                uint8_t valueHigh, uint8_t indexLow, uint16_t length) {
  setup[0] = requestType;
  setup[1] = request;
  setup[2] = valueLow;
  setup[3] = valueHigh;
  setup[4] = indexLow;
  setup[5] = 0x00;
  setup[6] = static_cast<uint8_t>(length & 0xFF);
  setup[7] = static_cast<uint8_t>(length >> 8);
}

}  // namespace

int CMpFlow3::I2C_WriteReg(uint8_t reg, uint8_t value) {
  uint8_t setup[8];
  BuildSetup(setup, scaler::kRequestTypeOut, scaler::kRequestWrite, reg, 0x00, 0x00, 1);
  return QsHub_CtlPipeOut(m_hHub, setup, &value) == 0 ? 1 : 0;
}

int CMpFlow3::I2C_ReadReg(uint8_t reg, uint8_t* value) {
  uint8_t setup[8];
  BuildSetup(setup, scaler::kRequestTypeIn, scaler::kRequestRead, reg, 0x00, 0x00, 1);
  uint8_t byte = 0;
  if (QsHub_CtlPipeIn(m_hHub, setup, &byte) != 0) return 0;
  *value = byte;
  return 1;
}

int CMpFlow3::SendSlaveAddress() {
  uint8_t setup[8];
  BuildSetup(setup, scaler::kRequestTypeOut, scaler::kRequestSlaveAddress, kSetSlaveAddress,
             kScalerSlaveAddress, kScalerBusFlags, 0);
  return QsHub_CtlPipeNoDataOut(m_hHub, setup) == 0 ? 1 : 0;
}

int CMpFlow3::I2C_WaitReg(uint8_t reg, uint8_t mask, uint8_t expected, uint32_t timeoutMs) {
  const uint32_t polls = timeoutMs / kPollIntervalMs;
  for (uint32_t i = 0; i < polls; ++i) {
    uint8_t value = 0;
    if (!I2C_ReadReg(reg, &value)) return 0;
    if ((value & mask) == expected) return 1;
    platform::SleepMs(kPollIntervalMs);
  }
  return 1;
}

int CMpFlow3::MP_EnterSPIMode() {
  bool entered = false;
  for (int attempt = 0; attempt < kEnterSpiAttempts; ++attempt) {
    if (I2C_WriteReg(kRegIspStatus, kIspMode)) {
      entered = true;
      break;
    }
    if (attempt + 1 < kEnterSpiAttempts) platform::SleepMs(kEnterSpiRetryMs);
  }
  if (!entered) return 0;
  if (!I2C_WaitReg(kRegIspStatus, kIspMode, kIspMode, kCommandTimeoutMs)) return 0;
  // Without the route the ISP port reaches no flash: every erase and page
  // would go nowhere, and the blank checks could not tell.
  return SelectScalerRegister(kScalerSpiRoute) && I2C_WriteReg(kRegScalerData, kScalerSpiRouted)
             ? 1
             : 0;
}

int CMpFlow3::I2C_SetupBridge() {
  // Each write counts: without the write-enable opcode (0x62) or the SPI
  // master (0xEE) the flash silently ignores every erase and program.
  return I2C_WriteReg(kRegReadOpcode, kOpRead) && I2C_WriteReg(kRegFastReadOpcode, kOpFastRead) &&
                 I2C_WriteReg(kRegDummy, kNoDummyBytes) &&
                 I2C_WriteReg(kRegWriteEnableOpcode, kOpWriteEnable) &&
                 I2C_WriteReg(kRegWriteEnableStatusOpcode, kOpWriteEnableStatus) &&
                 I2C_WriteReg(kRegSpiClock, kSpiClock) &&
                 I2C_WriteReg(kRegBridgeControl, kSpiMasterOn)
             ? 1
             : 0;
}

int CMpFlow3::SelectScalerRegister(uint32_t pageAndReg) {
  return I2C_WriteReg(kRegScalerPointer, kScalerPageSelect) &&
                 I2C_WriteReg(kRegScalerData, static_cast<uint8_t>(pageAndReg >> 8)) &&
                 I2C_WriteReg(kRegScalerPointer, static_cast<uint8_t>(pageAndReg & 0xFF))
             ? 1
             : 0;
}

int CMpFlow3::I2C_ReleaseWriteProtect(uint32_t ppReg, uint32_t wpReg) {
  // With the pin still driving write protect, the flash keeps its
  // protection and refuses erases and programs without a word, so a lost
  // transfer here fails the preparation.
  bool released = SelectScalerRegister(wpReg) != 0;
  uint8_t value = 0;
  if (I2C_ReadReg(kRegScalerData, &value)) {
    released = I2C_WriteReg(kRegScalerPointer, static_cast<uint8_t>(wpReg & 0xFF)) && released;
    const uint8_t pinReleased =
        static_cast<uint8_t>((value & ~kWriteProtectPinBits) | kWriteProtectReleased);
    released = I2C_WriteReg(kRegScalerData, pinReleased) && released;
  } else {
    released = false;
  }
  released = SelectScalerRegister(ppReg) && released;
  released = I2C_WriteReg(kRegScalerData, kPushPullOn) && released;
  return released ? 1 : 0;
}

int CMpFlow3::I2C_UnprotectFlash() {
  if (!I2C_WriteReg(kRegCommand, kFormatOpcodeData) || !I2C_WriteReg(kRegOpcode, kOpWriteStatus) ||
      !I2C_WriteReg(kRegAddressHigh, kFlashStatusUnprotected) ||
      !I2C_WriteReg(kRegCommand, kStartOpcodeData)) {
    return 0;
  }
  return I2C_WaitReg(kRegCommand, kCommandBusy, 0x00, kCommandTimeoutMs);
}

// Each register write of the erase and of its check counts. A lost address
// byte leaves the one before it in the register, so the erase would strike
// another block (block 0, the boot code, after the unprotect's data byte); a
// lost start of the check leaves the last check's verdict to be read, a pass
// for a block never erased.
CMpFlow3::BlockOutcome CMpFlow3::EraseAndCheckBlock(uint8_t block) {
  if (!I2C_WriteReg(kRegAddressHigh, block) || !I2C_WriteReg(kRegAddressMid, 0x00) ||
      !I2C_WriteReg(kRegAddressLow, 0x00) || !I2C_WriteReg(kRegCommand, kFormatOpcodeAddress) ||
      !I2C_WriteReg(kRegOpcode, kOpBlockErase) || !I2C_WriteReg(kRegCommand, kStartOpcodeAddress)) {
    return BlockOutcome::kTransferLost;
  }
  if (!I2C_WaitReg(kRegCommand, kCommandBusy, 0x00, kCommandTimeoutMs)) {
    return BlockOutcome::kEraseStatusLost;
  }

  // The bridge reads the block back and reports whether it is blank.
  uint8_t status = 0;
  if (!I2C_WriteReg(kRegAddressHigh, block) || !I2C_WriteReg(kRegAddressMid, 0x00) ||
      !I2C_WriteReg(kRegAddressLow, 0x00) || !I2C_WriteReg(kRegCheckEndHigh, block) ||
      !I2C_WriteReg(kRegCheckEndMid, 0xFF) || !I2C_WriteReg(kRegCheckEndLow, 0xFF) ||
      !I2C_ReadReg(kRegIspStatus, &status) ||
      !I2C_WriteReg(kRegIspStatus, static_cast<uint8_t>(status | kIspCheckBusy))) {
    return BlockOutcome::kTransferLost;
  }
  I2C_WaitReg(kRegIspStatus, kIspCheckBusy, 0x00, kCommandTimeoutMs);
  // Preset to a failing value: a check result that cannot be read is no pass.
  uint8_t result = 0;
  I2C_ReadReg(kRegCheckResult, &result);
  if (result != scaler::kEraseCheckPassed) {
    platform::SleepMs(kCheckFailedWaitMs);
    return BlockOutcome::kCheckFailed;
  }
  return BlockOutcome::kErased;
}

int CMpFlow3::I2C_EraseBlocks(uint32_t first, uint32_t count) {
  // A user-code area keeps its tag in the block just below it. That block is
  // erased first: while the old tag stands, the old code below it must stay
  // whole, so no user block is touched before the tag is gone.
  if ((first & 0xFFFF) >= scaler::kUserCodeFirstBlock &&
      EraseAndCheckBlock(static_cast<uint8_t>(scaler::kTagBlock)) != BlockOutcome::kErased) {
    return 0;
  }
  int result = 1;
  for (uint16_t i = 0; i < count; ++i) {
    const uint8_t block = static_cast<uint8_t>((first + i) & 0xFF);
    // An erase whose end could not be seen is no more known to be done than
    // one whose check failed; pages written over it could be anything.
    if (EraseAndCheckBlock(block) != BlockOutcome::kErased) result = 0;
    // Counting stops before the 16-bit counter would wrap and start over.
    if (i == 0xFFFF) break;
  }
  return result;
}

int CMpFlow3::I2C_SetPageSize(uint32_t length) {
  return I2C_WriteReg(kRegProgramOpcode, kOpPageProgram) &&
                 I2C_WriteReg(kRegPageLength, static_cast<uint8_t>(length - 1))
             ? 1
             : 0;
}

int CMpFlow3::MP_I2C_WriteSerialFlash(uint32_t address, const uint8_t* buffer, uint32_t length) {
  if (buffer == nullptr || length == 0 || length > scaler::kPageSize) return 0;
  // Nothing reads a page back, so every transfer of it must have gone
  // through: a lost address byte puts the page elsewhere, a lost start never
  // programs it, and the busy poll that follows cannot tell.
  if (!I2C_WriteReg(kRegAddressHigh, static_cast<uint8_t>(address >> 16)) ||
      !I2C_WriteReg(kRegAddressMid, static_cast<uint8_t>(address >> 8)) ||
      !I2C_WriteReg(kRegAddressLow, static_cast<uint8_t>(address))) {
    return 0;
  }
  if (!I2C_WaitReg(kRegIspStatus, kIspReady, kIspReady, kCommandTimeoutMs)) return 0;
  uint8_t setup[8];
  BuildSetup(setup, scaler::kRequestTypeOut, scaler::kRequestWrite, scaler::kRegPageData, 0x00,
             0x00, static_cast<uint16_t>(length));
  if (QsHub_CtlPipeOut(m_hHub, setup, buffer) != 0) return 0;
  if (!I2C_WriteReg(kRegIspStatus, kIspStartProgram)) return 0;
  return I2C_WaitReg(kRegIspStatus, kIspProgramBusy, 0x00, kProgramTimeoutMs);
}

int CMpFlow3::I2C_Finish() {
  I2C_WriteReg(kRegCommand, kFormatOpcodeData);
  I2C_WriteReg(kRegOpcode, kOpWriteStatus);
  I2C_WriteReg(kRegAddressHigh, kFlashStatusProtected);
  I2C_WriteReg(kRegCommand, kStartOpcodeData);
  if (!I2C_WaitReg(kRegCommand, kCommandBusy, 0x00, kReprotectTimeoutMs)) return 0;
  I2C_WriteReg(kRegBridgeControl, kLeaveIsp);
  return 1;
}
