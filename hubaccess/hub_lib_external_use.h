// Binding to the hub access library: loads it from the program folder,
// resolves every function by name and holds the one open hub handle.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "hubaccess/hub_lib_types.h"
#include "platform/library.h"

// The library's functions, in the order they are looked up: exported name, entry type, entry,
// and what the program needs of it:
//   kCalled  the program calls it; a library without it is refused, so that no operation can
//            stop half-way on a function that is not there (after an erase, say).
//   kUnused  in the resolution table, never called; a library without it loses nothing.
//   kExtra   beyond the resolution table; a library without it only loses what it adds.
// The count of the table, the binding and the check of the exports all follow from this list.
#define HUB_LIBRARY_FUNCTIONS(X)                                                           \
  X(QsHub_Open, PFN_QsHub_Open, open, kCalled)                                             \
  X(QsHub_Close, PFN_QsHub_Close, close, kCalled)                                          \
  X(QsHub_SendUrb, PFN_Unused, sendUrb, kUnused)                                           \
  X(QsHub_SendDescriptorRequest, PFN_Unused, sendDescriptorRequest, kUnused)               \
  X(QsHub_SWReset, PFN_QsHub_SWReset, swReset, kCalled)                                    \
  X(QsHub_FWReset, PFN_QsHub_FWReset, fwReset, kCalled)                                    \
  X(QsHub_ResetCode, PFN_QsHub_ResetCode, resetCode, kCalled)                              \
  X(QsHub_WriteFlash2, PFN_QsHub_WriteMedium, writeFlash2, kCalled)                        \
  X(QsHub_ReadFlash2, PFN_QsHub_ReadMedium, readFlash2, kCalled)                           \
  X(QsHub_EraseFlash2, PFN_QsHub_EraseFlash2, eraseFlash2, kCalled)                        \
  X(QsHub_VdCmdEnable, PFN_QsHub_VdCmdEnable, vdCmdEnable, kCalled)                        \
  X(QsHub_Status, PFN_QsHub_Status, status, kCalled)                                       \
  X(QsHub_Speed, PFN_QsHub_Speed, speed, kCalled)                                          \
  X(QsHub_PortStatus, PFN_Unused, portStatus, kUnused)                                     \
  X(QsHub_GetLocation, PFN_QsHub_GetLocation, getLocation, kCalled)                        \
  X(QsMultiHub_Open, PFN_Unused, multiHubOpen, kUnused)                                    \
  X(QsMultiHub_TurnOffSS, PFN_Unused, multiHubTurnOffSS, kUnused)                          \
  X(QsHub_ReadMem, PFN_QsHub_ReadMem, readMem, kCalled)                                    \
  X(QsHub_WriteMem, PFN_QsHub_WriteMem, writeMem, kCalled)                                 \
  X(QsHub_CtlPipeOut, PFN_QsHub_CtlPipeOut, ctlPipeOut, kCalled)                           \
  X(QsHub_CtlPipeIn, PFN_QsHub_CtlPipeIn, ctlPipeIn, kCalled)                              \
  X(QsHub_CtlPipeNoDataOut, PFN_QsHub_CtlPipeNoDataOut, ctlPipeNoDataOut, kCalled)         \
  X(QsHub_GetVendorSetting, PFN_QsHub_GetVendorSetting, getVendorSetting, kCalled)         \
  X(QsHub_ReadEEPROM, PFN_QsHub_ReadMedium, readEeprom, kCalled)                           \
  X(QsHub_WriteEEPROM, PFN_QsHub_WriteMedium, writeEeprom, kCalled)                        \
  X(QsHub_WriteEfuse, PFN_QsHub_WriteMedium, writeEfuse, kCalled)                          \
  X(QsHub_ReadEfuse, PFN_QsHub_ReadMedium, readEfuse, kCalled)                             \
  X(QsHub_GetAddrCheckSum, PFN_QsHub_GetAddrCheckSum, getAddrCheckSum, kCalled)            \
  X(QsHub_ChangeMCUClk, PFN_QsHub_ChangeMCUClk, changeMcuClk, kCalled)                     \
  X(QsHub_VIDPID, PFN_QsHub_VIDPID, vidPid, kCalled)                                       \
  X(QsHub_UpdateFWByVIDPID, PFN_QsHub_UpdateByVIDPID, updateFwByVidPid, kCalled)           \
  X(QsHub_UpdateEfuseByVIDPID, PFN_QsHub_UpdateByVIDPID, updateEfuseByVidPid, kCalled)     \
  X(QsHub_SetChangeCallback, PFN_QsHub_SetChangeCallback, setChangeCallback, kExtra)       \
  X(QsHub_GetOpenProblem, PFN_QsHub_GetOpenProblem, getOpenProblem, kExtra)                \
  X(QsHub_GetNotice, PFN_QsHub_GetNotice, getNotice, kExtra)                               \
  X(QsHub_OpenAt, PFN_QsHub_OpenAt, openAt, kExtra)                                        \
  X(QsHub_AddChangeCallback, PFN_QsHub_AddChangeCallback, addChangeCallback, kExtra)       \
  X(QsHub_RemoveChangeCallback, PFN_QsHub_AddChangeCallback, removeChangeCallback, kExtra) \
  X(QsHub_GetEnumeration, PFN_QsHub_GetEnumeration, getEnumeration, kExtra)                \
  X(QsHub_ListLocations, PFN_QsHub_ListLocations, listLocations, kExtra)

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
  // Looks every function up and binds what it finds. False when the library lacks a function
  // that the program calls; HubLibraryError() then names it, and so does the trace log.
  bool ResolveFunctions();
  // Loads and resolves the library that `other` has loaded, from the same file: the loader
  // shares the one copy, and each binding holds its own reference and its own hub handle. A
  // gang update gives every hub thread a binding of its own this way.
  bool BindLike(const CHubLibExternalUse& other);
  // Frees the library, then clears the module, the hub handle and every entry.
  void UnloadHubLibrary();
  bool IsHubLibraryLoaded() const { return m_module.IsOpen(); }
  // Why the last load or resolution failed, for the trace log.
  const std::string& HubLibraryError() const { return m_error; }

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

  // Optional: the hub at location (a, b) from enumeration index *index on, which it moves to
  // the hub's index; 0 when none, and from a library without it.
  QsHubHandle QsHub_OpenAt(uint32_t a, uint32_t b, uint32_t* index);
  bool HasOpenAt() const { return m_entries.openAt != nullptr; }

  // Optional: a follower of the bus beside the one of QsHub_SetChangeCallback; false from a
  // library without it. Remove returns once no call of the pair runs any more.
  bool AddChangeListener(QsHubChangeFn fn, void* context);
  void RemoveChangeListener(QsHubChangeFn fn, void* context);
  // Optional: the open hub's enumeration (changes when it enumerates again); 0 when the library
  // cannot tell or the hub is gone.
  uint32_t HubEnumeration(QsHubHandle h);
  bool HasEnumeration() const { return m_entries.getEnumeration != nullptr; }
  // Optional: the locations of the hubs on the bus, each once, without opening any. False from
  // a library without it.
  bool ListHubLocations(std::vector<std::pair<uint32_t, uint32_t>>* locations);

  // Why the last failed QsHub_Open failed (open_problem.h kinds). False when the library does
  // not tell: an older library without the optional function.
  bool QsHub_GetOpenProblem(uint32_t* kind, std::string* hub, uint32_t* holder);

  // Number of names in the resolution table (extras not counted) and how many of them resolved.
  static int EntryCount();
  int ResolvedEntryCount() const;
  // Every function of the list, extras included, that the loaded library does not export.
  std::vector<std::string> MissingFunctions() const;

  // The one open hub, 0 when none.
  QsHubHandle m_hHub = 0;

 private:
  // Writes what the library noted on its own (QsHub_GetNotice) to the trace log.
  void TraceLibraryNotices();

  platform::SharedLibrary m_module;
  std::string m_strLibraryFolder;
  std::string m_error;
  struct Entries {
#define HUB_LIBRARY_ENTRY(name, type, entry, need) type entry = nullptr;
    HUB_LIBRARY_FUNCTIONS(HUB_LIBRARY_ENTRY)
#undef HUB_LIBRARY_ENTRY
  } m_entries;
};
