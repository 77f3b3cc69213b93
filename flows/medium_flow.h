// Flash and EEPROM transfer flows: block loops over the hub access library
// with their retries, waits, progress shares and the stop request.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "flows/flow_base.h"

class TraceScope;

// Size of the hub's EEPROM and the most one EEPROM transfer moves.
constexpr uint32_t kEepromSize = 128;
constexpr uint32_t kEepromChunk = 8;

// Whether two bytes form a vendor tag: 0x55 0xAA or 0xAA 0x55, and with
// `firmwarePairs` also 0x3C 0xC3.
bool IsTagPair(uint8_t first, uint8_t second, bool firmwarePairs);

// Position of a vendor tag: a byte pair at the start of a 256-byte block
// counted back from the end of the image, the last block (nearest the end)
// winning. The pairs are 0x55 0xAA and 0xAA 0x55, and with `firmwarePairs`
// also 0x3C 0xC3. When at least one profile file was found the profile's
// "PreOffset" (as a byte) is taken off the hit. kNoBlock when there is no
// hit, the image is shorter than 256 bytes, or the result would fall before
// the image.
int32_t FindTagBlock(const uint8_t* image, uint32_t length, bool firmwarePairs);

class CMpFlow2 : public CMpFlow {
 public:
  // The whole firmware update of an open hub in ROM code mode: the tag held
  // back, with every tag pair at an earlier 256-byte step, every pair of the
  // old flash on the boot grid cleared highest first, erase, block writes
  // (progress 20..55), read-back (55..90), compare, the held-back pairs
  // written lowest first and the tag last, the optional reset patch and the
  // reset. Reports one error id on failure. The image is never modified: the
  // copy with the pairs held back lives in work buffer B.
  int UpdateFlashCode(const uint8_t* image, uint32_t length);

  int MP_EraseFlash();
  // Reads the old flash for every pair on the hub's boot grid and adds them,
  // with the new tag's place, to `pairs`, highest first. 0 when a read fails.
  int FindOldTags(int32_t tag, uint32_t length, std::vector<uint32_t>* pairs);
  int MP_UpdateFlash(const uint8_t* image, uint32_t length);
  int MP_ReadFlash(uint8_t* buffer, uint32_t length);
  int MP_UpdateFlashEx(uint32_t offset, const uint8_t* buffer, uint32_t length);
  int MP_WriteFlashEx(uint32_t offset, const uint8_t* buffer, uint32_t length);
  int MP_ReadFlashEx(uint32_t offset, uint8_t* buffer, uint32_t length);
  int32_t FindFirmwareTag(const uint8_t* image, uint32_t length);

  // Reads "Flash CodeSize" bytes of flash into a fresh data image; reports
  // 41704 on failure.
  int ReadFlashImage();

  // `buffer` holds kEepromSize bytes; all of them are read.
  int MP_ReadEeprom(uint8_t* buffer);
  int MP_UpdateEeprom(const uint8_t* buffer, uint32_t length);
  int MP_EraseEeprom();
  int MP_ReadEepromEx(uint32_t offset, uint8_t* buffer, uint32_t length);
  int MP_UpdateEepromEx(uint32_t offset, const uint8_t* buffer, uint32_t length);

  // Starts a new progress run. A device operation that retries a flow (the
  // second download attempt) would otherwise show its progress going back;
  // within one run a share below the highest one shown is not shown again.
  void BeginProgressRun() { m_nProgressShown = 0; }

 protected:
  // Posts the share and rewrites the console's in-place progress line, unless
  // a higher share has already been shown in this run.
  void ShowFlashProgress(uint32_t percent);

 private:
  // The steps of UpdateFlashCode. Each reports its own failure (console line
  // and error id) and returns 0.
  // Copies the image into work buffer B with the pairs at `tag` and below
  // held back as erased bytes; the positions held back, lowest first.
  std::vector<uint32_t> StageImage(const uint8_t* image, uint32_t length, int32_t tag);
  int ClearOldTags(int32_t tag, uint32_t length);
  // Writes buffer B, reads it back into buffer A and compares.
  int WriteAndVerifyStaged(uint32_t length);
  int WriteHeldBackPairs(const uint8_t* image, const std::vector<uint32_t>& held);
  void ApplyResetPatch();
  // The red console line and the error id of a failed step; returns 0.
  int FailFlashStep(const char* consoleText, uint32_t id);

  // The block loop of MP_UpdateFlash and MP_ReadFlash: `transfer` moves one
  // block of the profile's block size, a stop request ends the loop, and the
  // progress runs through the share from `shareStart`. 0 when a block fails.
  int TransferFlashBlocks(const TraceScope& trace, uint32_t length, uint32_t shareStart,
                          const std::function<bool(uint32_t offset, uint32_t chunk)>& transfer);

  uint32_t m_nProgressShown = 0;
};
