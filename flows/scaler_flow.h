// Scaler update over the hub's I2C bridge: the scaler's firmware lives in an
// SPI flash that the tool reaches through a register bridge inside the hub,
// driven with vendor control transfers that the hub library passes through.
#pragma once

#include <cstdint>

#include "flows/medium_flow.h"
#include "flows/scaler_params.h"

// Bridge transfer codes and fixed places of the scaler's flash.
namespace scaler {
constexpr uint8_t kRequestTypeOut = 0x40;
constexpr uint8_t kRequestTypeIn = 0xC0;
constexpr uint8_t kRequestWrite = 0xC6;
constexpr uint8_t kRequestRead = 0xD6;
constexpr uint8_t kRequestSlaveAddress = 0xF6;
constexpr uint8_t kRegPageData = 0x70;

constexpr uint32_t kBlockSize = 0x10000;
constexpr uint32_t kPageSize = 256;
// The user-code area that a command-line user-code update writes: it starts
// at block 0x20, just above the boot code, and the tag block below it.
constexpr uint32_t kUserCodeFirstBlock = 0x20;
constexpr uint32_t kTagBlock = 0x1F;
constexpr uint32_t kUserCodeTagAddress = 0x1FF8FE;
constexpr uint32_t kUserCodeTagOffset = 0xF8FE;
constexpr uint8_t kEraseCheckPassed = 0xDE;
}  // namespace scaler

class CMpFlow3 : public CMpFlow2 {
 public:
  // Validation, work buffers, the update and the bridge's release; 1 on
  // success. Reports 43066, 43065, 41708 or 41515.
  int UpdateScalarFirmware(const uint8_t* image, uint32_t length, const ScalarParams* params);

  int MP_UpdateScalar(const uint8_t* image, uint32_t length, uint32_t ppReg, uint32_t wpReg,
                      uint32_t codeMode, uint32_t userArea);
  int MP_I2C_Initial(uint32_t length, uint32_t ppReg, uint32_t wpReg, uint32_t codeMode,
                     uint32_t userArea);
  int MP_EnterSPIMode();
  int I2C_SetupBridge();
  int I2C_ReleaseWriteProtect(uint32_t ppReg, uint32_t wpReg);
  int I2C_UnprotectFlash();
  // Erases `count` 64 KiB blocks from `first` (block numbers wrap at 256),
  // each followed by the bridge's blank check; for a user-code area (first
  // block 0x20 or above) the tag block 0x1F goes first, and its failure ends
  // the erase before any user block is touched. 1 only when every block's
  // erase was seen to end and checked blank; a failed block does not stop
  // the others.
  int I2C_EraseBlocks(uint32_t first, uint32_t count);
  int I2C_SetPageSize(uint32_t length);
  int MP_I2C_WriteSerialFlash(uint32_t address, const uint8_t* buffer, uint32_t length);
  int I2C_Finish();
  // Waits for a bridge register: reads `reg` up to timeoutMs / 10 times,
  // 10 ms apart, until (value AND mask) equals `expected`.
  // 1: the value was seen, or the polls ran out: a time-out is not a failure
  //    here (the bridge gives no other sign of a hang). With a timeout below
  //    10 ms nothing is read at all.
  // 0: a read of the register failed.
  // So after an erase command a 1 means the erase was waited for, not that it
  // finished; the blank check that follows each block erase (I2C_EraseBlocks)
  // is what tells the two apart. After a page program nothing reads the page
  // back, so there a time-out counts as done.
  int I2C_WaitReg(uint8_t reg, uint8_t mask, uint8_t expected, uint32_t timeoutMs);

  // One bridge register; 1 when the transfer succeeded.
  int I2C_WriteReg(uint8_t reg, uint8_t value);
  int I2C_ReadReg(uint8_t reg, uint8_t* value);

  // The user-code area a command-line user-code update uses, given the image
  // length: count of 64 KiB blocks in the high half, first block 0x20 low.
  static uint32_t DefaultUserCodeArea(uint32_t length);

 private:
  // One erase-and-check of a 64 KiB block; see I2C_EraseBlocks.
  // kEraseStatusLost: a read of the erase's busy poll failed, so its end was
  // never seen and no check was made. A poll that ran out of time goes on to
  // the check, whose verdict is kErased or kCheckFailed.
  // kTransferLost: a register write of the erase or of its check, or the
  // read of the status it starts the check with, failed.
  enum class BlockOutcome { kErased, kEraseStatusLost, kCheckFailed, kTransferLost };
  BlockOutcome EraseAndCheckBlock(uint8_t block);
  int SelectScalerRegister(uint32_t pageAndReg);
  int SendSlaveAddress();
};
