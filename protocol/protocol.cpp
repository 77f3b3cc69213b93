/*
 * Maps a setup packet to a fixed operation name. The request code decides first; a code not listed
 * falls back to a general control-pipe name chosen by direction and length.
 */
#include "protocol/protocol.h"

namespace qshub::protocol {

const char* OperationOf(const Setup& s) {
  switch (s.request) {
    case kStatus:
      return "Status";
    case kVendorCommands:
      return "VdCmdEnable";
    case kAddrCheckSum:
      return "GetAddrCheckSum";
    case kSoftwareReset:
      return "SWReset";
    case kFirmwareReset:
      return "FWReset";
    case kResetCode:
      return "ResetCode";
    case kMcuClock:
      return "ChangeMCUClk";
    case kFlashErase:
      return "EraseFlash2";
    // The erase polls are part of EraseFlash2 but must not use up its fault counts.
    case kFlashBusy:
      return "FlashBusy";
    case kFlashWrite:
      return "WriteFlash2";
    case kFlashRead:
      return "ReadFlash2";
    case kEepromRead:
      return "ReadEEPROM";
    case kEepromWrite:
      return "WriteEEPROM";
    case kEfuseRead:
      return "ReadEfuse";
    case kEfuseWrite:
      return "WriteEfuse";
    case kMemRead:
      return "ReadMem";
    case kMemWrite:
      return "WriteMem";
    case kVendorSetting:
      return "GetVendorSetting";
    default:
      break;
  }
  // Direction is tested before length, so an unlisted device-to-host request of length 0 is still
  // CtlPipeIn. The other way, length 0 gives CtlPipeNoDataOut and length 8 gives CtlPipeOut.
  if (IsDeviceToHost(s)) return "CtlPipeIn";
  return s.length == 0 ? "CtlPipeNoDataOut" : "CtlPipeOut";
}

}  // namespace qshub::protocol
