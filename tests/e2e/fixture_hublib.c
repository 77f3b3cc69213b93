/* A stand-in hub library for the front-end tests: it exports the library's
 * names, finds no hub and fails every hub call. Built three times: whole; with
 * FIXTURE_PARTIAL, lacking most names, to show that a library without some
 * functions still loads but is refused; and with FIXTURE_CALLED_ONLY, lacking
 * the names that the program looks up but never calls. */
#include <stdint.h>

#define EXPORT __attribute__((visibility("default")))

EXPORT uint32_t QsHub_Open(uint32_t* index) {
  (void)index;
  return 0;
}
EXPORT int QsHub_Close(uint32_t h) {
  (void)h;
  return 1;
}

#ifndef FIXTURE_PARTIAL
#define FAIL_1(name)            \
  EXPORT int name(uint32_t h) { \
    (void)h;                    \
    return 1;                   \
  }
#define FAIL_ANY(name)    \
  EXPORT int name(void) { \
    return 1;             \
  }

#ifdef FIXTURE_CALLED_ONLY
#define NEVER_CALLED(name)
#else
#define NEVER_CALLED(name) FAIL_ANY(name)
#endif

FAIL_1(QsHub_SWReset)
NEVER_CALLED(QsHub_SendUrb)
NEVER_CALLED(QsHub_SendDescriptorRequest)
FAIL_ANY(QsHub_FWReset)
FAIL_ANY(QsHub_ResetCode)
FAIL_ANY(QsHub_WriteFlash2)
FAIL_ANY(QsHub_ReadFlash2)
FAIL_ANY(QsHub_EraseFlash2)
FAIL_ANY(QsHub_VdCmdEnable)
FAIL_ANY(QsHub_Status)
FAIL_ANY(QsHub_Speed)
NEVER_CALLED(QsHub_PortStatus)
FAIL_ANY(QsHub_GetLocation)
NEVER_CALLED(QsMultiHub_Open)
NEVER_CALLED(QsMultiHub_TurnOffSS)
FAIL_ANY(QsHub_ReadMem)
FAIL_ANY(QsHub_WriteMem)
FAIL_ANY(QsHub_CtlPipeOut)
FAIL_ANY(QsHub_CtlPipeIn)
FAIL_ANY(QsHub_CtlPipeNoDataOut)
FAIL_ANY(QsHub_GetVendorSetting)
FAIL_ANY(QsHub_ReadEEPROM)
FAIL_ANY(QsHub_WriteEEPROM)
FAIL_ANY(QsHub_WriteEfuse)
FAIL_ANY(QsHub_ReadEfuse)
FAIL_ANY(QsHub_GetAddrCheckSum)
FAIL_ANY(QsHub_ChangeMCUClk)
FAIL_ANY(QsHub_VIDPID)
FAIL_ANY(QsHub_UpdateFWByVIDPID)
FAIL_ANY(QsHub_UpdateEfuseByVIDPID)
#endif
