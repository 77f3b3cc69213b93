// Binding to the hub access library: loads it from the program folder,
// resolves every function by name and holds the one open hub handle.
#pragma once

#include <cstdint>
#include <string>

#include "hubaccess/hub_lib_types.h"
#include "platform/library.h"

// Result that a call through an empty entry returns: the failure the library
// itself would report, so that every flow takes its ordinary error path.
constexpr int kMissingEntryResult = -1;

// File name of the library inside the program folder.
extern const char* const kHubLibFileName;

class CHubLibExternalUse {
 public:
  CHubLibExternalUse() = default;
  virtual ~CHubLibExternalUse();
  CHubLibExternalUse(const CHubLibExternalUse&) = delete;
  CHubLibExternalUse& operator=(const CHubLibExternalUse&) = delete;

  // Unloads first, then loads program folder + kHubLibFileName.
  bool LoadHubLibrary();
  // Same, from the given folder (ending with '/').
  bool LoadHubLibraryFrom(const std::string& folder);
  // Looks every name up; empty entries are allowed. Always true.
  bool ResolveFunctions();
  // Frees the library, then clears the module, the hub handle and every entry.
  void UnloadHubLibrary();
  bool IsHubLibraryLoaded() const { return m_module.IsOpen(); }
  // Why the last load failed, for the trace log.
  const std::string& HubLibraryError() const { return m_module.LastError(); }

  // Calls through the entries. An empty entry is never called: it answers
  // handle 0 (open) or kMissingEntryResult (every other call).
  QsHubHandle QsHub_Open(uint32_t* index);
  int QsHub_Close(QsHubHandle h);
  int QsHub_SWReset(QsHubHandle h);
  int QsHub_FWReset(QsHubHandle h, uint16_t value);
  int QsHub_ResetCode(QsHubHandle h, uint32_t a, uint32_t b);
  int QsHub_WriteFlash2(QsHubHandle h, uint32_t offset, const uint8_t* buf, uint32_t len);
  int QsHub_ReadFlash2(QsHubHandle h, uint32_t offset, uint8_t* buf, uint32_t len);
  int QsHub_EraseFlash2(QsHubHandle h, uint32_t mode, uint32_t timeoutMs);
  int QsHub_VdCmdEnable(QsHubHandle h, uint32_t on);
  int QsHub_Status(QsHubHandle h, uint8_t* buf, uint32_t len);
  int QsHub_Speed(QsHubHandle h, uint32_t* speed);
  int QsHub_GetLocation(QsHubHandle h, uint32_t* a, uint32_t* b);
  int QsHub_ReadMem(QsHubHandle h, uint16_t addr, uint8_t* buf, uint32_t len);
  int QsHub_WriteMem(QsHubHandle h, uint16_t addr, const uint8_t* buf, uint32_t len);
  int QsHub_CtlPipeOut(QsHubHandle h, const uint8_t setup[8], const uint8_t* data);
  int QsHub_CtlPipeIn(QsHubHandle h, const uint8_t setup[8], uint8_t* data);
  int QsHub_CtlPipeNoDataOut(QsHubHandle h, const uint8_t setup[8]);
  int QsHub_GetVendorSetting(QsHubHandle h, uint8_t* buf, uint32_t count);
  int QsHub_ReadEEPROM(QsHubHandle h, uint32_t offset, uint8_t* buf, uint32_t len);
  int QsHub_WriteEEPROM(QsHubHandle h, uint32_t offset, const uint8_t* buf, uint32_t len);
  int QsHub_WriteEfuse(QsHubHandle h, uint32_t offset, const uint8_t* buf, uint32_t len);
  int QsHub_ReadEfuse(QsHubHandle h, uint32_t offset, uint8_t* buf, uint32_t len);
  int QsHub_GetAddrCheckSum(QsHubHandle h, uint32_t* value);
  int QsHub_ChangeMCUClk(QsHubHandle h, uint32_t value);
  int QsHub_VIDPID(QsHubHandle h, uint16_t* vid, uint16_t* pid);
  int QsHub_UpdateFWByVIDPID(const uint8_t* image, uint32_t len, uint16_t vid, uint16_t pid,
                             QsHubProgressFnAbi fn, void* context);
  int QsHub_UpdateEfuseByVIDPID(const uint8_t* image, uint32_t len, uint16_t vid, uint16_t pid,
                                QsHubProgressFnAbi fn, void* context);
  // Optional: the library calls fn(context) from a thread of its own when the
  // set of hubs changes; fn null stops it. kMissingEntryResult from a library
  // without it.
  int QsHub_SetChangeCallback(QsHubChangeFn fn, void* context);
  bool HasChangeCallback() const { return m_entries.setChangeCallback != nullptr; }

  // Why the last failed QsHub_Open failed (open_problem.h kinds). False when the library does
  // not tell: an older library without the optional function.
  bool QsHub_GetOpenProblem(uint32_t* kind, std::string* hub, uint32_t* holder);

  // Number of names in the resolution table and how many of them resolved.
  static int EntryCount();
  int ResolvedEntryCount() const;

  // The one open hub, 0 when none.
  QsHubHandle m_hHub = 0;

 private:
  void ClearEntries();

  platform::SharedLibrary m_module;
  // Looked up apart from the table: optional, so it counts in neither figure.
  PFN_QsHub_GetOpenProblem m_getOpenProblem = nullptr;
  // In the order of the resolution table.
  struct Entries {
    PFN_QsHub_Open open = nullptr;
    PFN_QsHub_Close close = nullptr;
    PFN_Unused sendUrb = nullptr;
    PFN_Unused sendDescriptorRequest = nullptr;
    PFN_QsHub_SWReset swReset = nullptr;
    PFN_QsHub_FWReset fwReset = nullptr;
    PFN_QsHub_ResetCode resetCode = nullptr;
    PFN_QsHub_WriteMedium writeFlash2 = nullptr;
    PFN_QsHub_ReadMedium readFlash2 = nullptr;
    PFN_QsHub_EraseFlash2 eraseFlash2 = nullptr;
    PFN_QsHub_VdCmdEnable vdCmdEnable = nullptr;
    PFN_QsHub_Status status = nullptr;
    PFN_QsHub_Speed speed = nullptr;
    PFN_Unused portStatus = nullptr;
    PFN_QsHub_GetLocation getLocation = nullptr;
    PFN_Unused multiHubOpen = nullptr;
    PFN_Unused multiHubTurnOffSS = nullptr;
    PFN_QsHub_ReadMem readMem = nullptr;
    PFN_QsHub_WriteMem writeMem = nullptr;
    PFN_QsHub_CtlPipeOut ctlPipeOut = nullptr;
    PFN_QsHub_CtlPipeIn ctlPipeIn = nullptr;
    PFN_QsHub_CtlPipeNoDataOut ctlPipeNoDataOut = nullptr;
    PFN_QsHub_GetVendorSetting getVendorSetting = nullptr;
    PFN_QsHub_ReadMedium readEeprom = nullptr;
    PFN_QsHub_WriteMedium writeEeprom = nullptr;
    PFN_QsHub_WriteMedium writeEfuse = nullptr;
    PFN_QsHub_ReadMedium readEfuse = nullptr;
    PFN_QsHub_GetAddrCheckSum getAddrCheckSum = nullptr;
    PFN_QsHub_ChangeMCUClk changeMcuClk = nullptr;
    PFN_QsHub_VIDPID vidPid = nullptr;
    PFN_QsHub_UpdateByVIDPID updateFwByVidPid = nullptr;
    PFN_QsHub_UpdateByVIDPID updateEfuseByVidPid = nullptr;
    // Optional, outside the resolution table: its absence is no failure.
    PFN_QsHub_SetChangeCallback setChangeCallback = nullptr;
  } m_entries;
};
