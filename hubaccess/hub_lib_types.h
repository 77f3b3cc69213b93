// Signatures of the hub access library's exported functions, as the program
// calls them through the entries it resolves at run time.
#pragma once

#include <cstdint>

using QsHubHandle = uint32_t;

struct QsHubProgressRecordAbi {
  uint32_t field[4];
};
using QsHubProgressFnAbi = void (*)(QsHubProgressRecordAbi* record);

extern "C" {
using PFN_QsHub_Open = QsHubHandle (*)(uint32_t* index);
using PFN_QsHub_Close = int (*)(QsHubHandle h);
using PFN_QsHub_Speed = int (*)(QsHubHandle h, uint32_t* speed);
using PFN_QsHub_VIDPID = int (*)(QsHubHandle h, uint16_t* vid, uint16_t* pid);
using PFN_QsHub_GetLocation = int (*)(QsHubHandle h, uint32_t* a, uint32_t* b);
using PFN_QsHub_GetAddrCheckSum = int (*)(QsHubHandle h, uint32_t* value);
using PFN_QsHub_Status = int (*)(QsHubHandle h, uint8_t* buf, uint32_t len);
using PFN_QsHub_VdCmdEnable = int (*)(QsHubHandle h, uint32_t on);
using PFN_QsHub_SWReset = int (*)(QsHubHandle h);
using PFN_QsHub_FWReset = int (*)(QsHubHandle h, uint16_t value);
using PFN_QsHub_ResetCode = int (*)(QsHubHandle h, uint32_t a, uint32_t b);
using PFN_QsHub_ChangeMCUClk = int (*)(QsHubHandle h, uint32_t value);
using PFN_QsHub_EraseFlash2 = int (*)(QsHubHandle h, uint32_t mode, uint32_t timeoutMs);
using PFN_QsHub_WriteMedium = int (*)(QsHubHandle h, uint32_t offset, const uint8_t* buf,
                                      uint32_t len);
using PFN_QsHub_ReadMedium = int (*)(QsHubHandle h, uint32_t offset, uint8_t* buf, uint32_t len);
using PFN_QsHub_ReadMem = int (*)(QsHubHandle h, uint16_t addr, uint8_t* buf, uint32_t len);
using PFN_QsHub_WriteMem = int (*)(QsHubHandle h, uint16_t addr, const uint8_t* buf, uint32_t len);
using PFN_QsHub_CtlPipeOut = int (*)(QsHubHandle h, const uint8_t setup[8], const uint8_t* data);
using PFN_QsHub_CtlPipeIn = int (*)(QsHubHandle h, const uint8_t setup[8], uint8_t* data);
using PFN_QsHub_CtlPipeNoDataOut = int (*)(QsHubHandle h, const uint8_t setup[8]);
using PFN_QsHub_GetVendorSetting = int (*)(QsHubHandle h, uint8_t* buf, uint32_t count);
using PFN_QsHub_UpdateByVIDPID = int (*)(const uint8_t* image, uint32_t len, uint16_t vid,
                                         uint16_t pid, QsHubProgressFnAbi fn, void* context);
// Optional: a library without it still works, the program then only knows that an open failed.
using PFN_QsHub_GetOpenProblem = int (*)(uint32_t* kind, char* hub, uint32_t len, uint32_t* holder);
// Optional: a library without it has nothing for the trace.
using PFN_QsHub_GetNotice = int (*)(char* text, uint32_t len);
// Optional: opens the hub at a location without opening any other (a gang update's threads).
using PFN_QsHub_OpenAt = QsHubHandle (*)(uint32_t a, uint32_t b, uint32_t* index);
// Resolved by name only; never called.
using PFN_Unused = void (*)();
using QsHubChangeFn = void (*)(void* context);
using PFN_QsHub_SetChangeCallback = int (*)(QsHubChangeFn fn, void* context);
// Optional: several followers of the bus at once (a window, a run of several hubs).
using PFN_QsHub_AddChangeCallback = int (*)(QsHubChangeFn fn, void* context);
// Optional: tells one enumeration of a hub from the next (a board re-seated or swapped).
using PFN_QsHub_GetEnumeration = int (*)(QsHubHandle h, uint32_t* value);
// Optional: the hubs' locations without opening any.
using PFN_QsHub_ListLocations = int (*)(uint32_t* pairs, uint32_t max, uint32_t* count);
}
