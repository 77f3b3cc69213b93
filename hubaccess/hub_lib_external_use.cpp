#include "hubaccess/hub_lib_external_use.h"

#include <cstring>

#include "files/file_helpers.h"

const char* const kHubLibFileName = "QsHubLib.so";

namespace {

// Resolution order of the library's names.
constexpr const char* kEntryNames[] = {
    "QsHub_Open",
    "QsHub_Close",
    "QsHub_SendUrb",
    "QsHub_SendDescriptorRequest",
    "QsHub_SWReset",
    "QsHub_FWReset",
    "QsHub_ResetCode",
    "QsHub_WriteFlash2",
    "QsHub_ReadFlash2",
    "QsHub_EraseFlash2",
    "QsHub_VdCmdEnable",
    "QsHub_Status",
    "QsHub_Speed",
    "QsHub_PortStatus",
    "QsHub_GetLocation",
    "QsMultiHub_Open",
    "QsMultiHub_TurnOffSS",
    "QsHub_ReadMem",
    "QsHub_WriteMem",
    "QsHub_CtlPipeOut",
    "QsHub_CtlPipeIn",
    "QsHub_CtlPipeNoDataOut",
    "QsHub_GetVendorSetting",
    "QsHub_ReadEEPROM",
    "QsHub_WriteEEPROM",
    "QsHub_WriteEfuse",
    "QsHub_ReadEfuse",
    "QsHub_GetAddrCheckSum",
    "QsHub_ChangeMCUClk",
    "QsHub_VIDPID",
    "QsHub_UpdateFWByVIDPID",
    "QsHub_UpdateEfuseByVIDPID",
};
constexpr int kEntryTotal = static_cast<int>(sizeof kEntryNames / sizeof kEntryNames[0]);

// Stores a looked-up address in a typed entry.
template <typename Fn>
void Bind(Fn& entry, void* address) {
  static_assert(sizeof(Fn) == sizeof(void*), "entries are plain function pointers");
  std::memcpy(&entry, &address, sizeof entry);
}

}  // namespace

CHubLibExternalUse::~CHubLibExternalUse() {
  UnloadHubLibrary();
}

bool CHubLibExternalUse::LoadHubLibrary() {
  return LoadHubLibraryFrom(GetModuleDir());
}

bool CHubLibExternalUse::LoadHubLibraryFrom(const std::string& folder) {
  UnloadHubLibrary();
  return m_module.Open(folder + kHubLibFileName);
}

bool CHubLibExternalUse::ResolveFunctions() {
  void* found[kEntryTotal];
  for (int i = 0; i < kEntryTotal; ++i) found[i] = m_module.Symbol(kEntryNames[i]);
  Entries& e = m_entries;
  Bind(e.open, found[0]);
  Bind(e.close, found[1]);
  Bind(e.sendUrb, found[2]);
  Bind(e.sendDescriptorRequest, found[3]);
  Bind(e.swReset, found[4]);
  Bind(e.fwReset, found[5]);
  Bind(e.resetCode, found[6]);
  Bind(e.writeFlash2, found[7]);
  Bind(e.readFlash2, found[8]);
  Bind(e.eraseFlash2, found[9]);
  Bind(e.vdCmdEnable, found[10]);
  Bind(e.status, found[11]);
  Bind(e.speed, found[12]);
  Bind(e.portStatus, found[13]);
  Bind(e.getLocation, found[14]);
  Bind(e.multiHubOpen, found[15]);
  Bind(e.multiHubTurnOffSS, found[16]);
  Bind(e.readMem, found[17]);
  Bind(e.writeMem, found[18]);
  Bind(e.ctlPipeOut, found[19]);
  Bind(e.ctlPipeIn, found[20]);
  Bind(e.ctlPipeNoDataOut, found[21]);
  Bind(e.getVendorSetting, found[22]);
  Bind(e.readEeprom, found[23]);
  Bind(e.writeEeprom, found[24]);
  Bind(e.writeEfuse, found[25]);
  Bind(e.readEfuse, found[26]);
  Bind(e.getAddrCheckSum, found[27]);
  Bind(e.changeMcuClk, found[28]);
  Bind(e.vidPid, found[29]);
  Bind(e.updateFwByVidPid, found[30]);
  Bind(e.updateEfuseByVidPid, found[31]);
  Bind(m_getOpenProblem, m_module.Symbol("QsHub_GetOpenProblem"));
  Bind(e.setChangeCallback, m_module.Symbol("QsHub_SetChangeCallback"));
  return true;
}

void CHubLibExternalUse::UnloadHubLibrary() {
  m_module.Close();
  m_hHub = 0;
  ClearEntries();
}

void CHubLibExternalUse::ClearEntries() {
  m_entries = Entries();
  m_getOpenProblem = nullptr;
}

bool CHubLibExternalUse::QsHub_GetOpenProblem(uint32_t* kind, std::string* hub, uint32_t* holder) {
  if (m_getOpenProblem == nullptr) return false;
  char text[256] = {};
  *kind = 0;
  *holder = 0;
  if (m_getOpenProblem(kind, text, sizeof text, holder) != 0) return false;
  text[sizeof text - 1] = '\0';
  *hub = text;
  return true;
}

int CHubLibExternalUse::EntryCount() {
  return kEntryTotal;
}

int CHubLibExternalUse::ResolvedEntryCount() const {
  int count = 0;
  for (int i = 0; i < kEntryTotal; ++i) {
    if (m_module.Symbol(kEntryNames[i]) != nullptr) ++count;
  }
  return count;
}

#define HUBLIB_CALL(entry, ...) \
  (m_entries.entry != nullptr ? m_entries.entry(__VA_ARGS__) : kMissingEntryResult)

int CHubLibExternalUse::QsHub_SetChangeCallback(QsHubChangeFn fn, void* context) {
  return HUBLIB_CALL(setChangeCallback, fn, context);
}

QsHubHandle CHubLibExternalUse::QsHub_Open(uint32_t* index) {
  return m_entries.open != nullptr ? m_entries.open(index) : 0;
}
int CHubLibExternalUse::QsHub_Close(QsHubHandle h) {
  return HUBLIB_CALL(close, h);
}
int CHubLibExternalUse::QsHub_SWReset(QsHubHandle h) {
  return HUBLIB_CALL(swReset, h);
}
int CHubLibExternalUse::QsHub_FWReset(QsHubHandle h, uint16_t value) {
  return HUBLIB_CALL(fwReset, h, value);
}
int CHubLibExternalUse::QsHub_ResetCode(QsHubHandle h, uint32_t a, uint32_t b) {
  return HUBLIB_CALL(resetCode, h, a, b);
}
int CHubLibExternalUse::QsHub_WriteFlash2(QsHubHandle h, uint32_t offset, const uint8_t* buf,
                                          uint32_t len) {
  return HUBLIB_CALL(writeFlash2, h, offset, buf, len);
}
int CHubLibExternalUse::QsHub_ReadFlash2(QsHubHandle h, uint32_t offset, uint8_t* buf,
                                         uint32_t len) {
  return HUBLIB_CALL(readFlash2, h, offset, buf, len);
}
int CHubLibExternalUse::QsHub_EraseFlash2(QsHubHandle h, uint32_t mode, uint32_t timeoutMs) {
  return HUBLIB_CALL(eraseFlash2, h, mode, timeoutMs);
}
int CHubLibExternalUse::QsHub_VdCmdEnable(QsHubHandle h, uint32_t on) {
  return HUBLIB_CALL(vdCmdEnable, h, on);
}
int CHubLibExternalUse::QsHub_Status(QsHubHandle h, uint8_t* buf, uint32_t len) {
  return HUBLIB_CALL(status, h, buf, len);
}
int CHubLibExternalUse::QsHub_Speed(QsHubHandle h, uint32_t* speed) {
  return HUBLIB_CALL(speed, h, speed);
}
int CHubLibExternalUse::QsHub_GetLocation(QsHubHandle h, uint32_t* a, uint32_t* b) {
  return HUBLIB_CALL(getLocation, h, a, b);
}
int CHubLibExternalUse::QsHub_ReadMem(QsHubHandle h, uint16_t addr, uint8_t* buf, uint32_t len) {
  return HUBLIB_CALL(readMem, h, addr, buf, len);
}
int CHubLibExternalUse::QsHub_WriteMem(QsHubHandle h, uint16_t addr, const uint8_t* buf,
                                       uint32_t len) {
  return HUBLIB_CALL(writeMem, h, addr, buf, len);
}
int CHubLibExternalUse::QsHub_CtlPipeOut(QsHubHandle h, const uint8_t setup[8],
                                         const uint8_t* data) {
  return HUBLIB_CALL(ctlPipeOut, h, setup, data);
}
int CHubLibExternalUse::QsHub_CtlPipeIn(QsHubHandle h, const uint8_t setup[8], uint8_t* data) {
  return HUBLIB_CALL(ctlPipeIn, h, setup, data);
}
int CHubLibExternalUse::QsHub_CtlPipeNoDataOut(QsHubHandle h, const uint8_t setup[8]) {
  return HUBLIB_CALL(ctlPipeNoDataOut, h, setup);
}
int CHubLibExternalUse::QsHub_GetVendorSetting(QsHubHandle h, uint8_t* buf, uint32_t count) {
  return HUBLIB_CALL(getVendorSetting, h, buf, count);
}
int CHubLibExternalUse::QsHub_ReadEEPROM(QsHubHandle h, uint32_t offset, uint8_t* buf,
                                         uint32_t len) {
  return HUBLIB_CALL(readEeprom, h, offset, buf, len);
}
int CHubLibExternalUse::QsHub_WriteEEPROM(QsHubHandle h, uint32_t offset, const uint8_t* buf,
                                          uint32_t len) {
  return HUBLIB_CALL(writeEeprom, h, offset, buf, len);
}
int CHubLibExternalUse::QsHub_WriteEfuse(QsHubHandle h, uint32_t offset, const uint8_t* buf,
                                         uint32_t len) {
  return HUBLIB_CALL(writeEfuse, h, offset, buf, len);
}
int CHubLibExternalUse::QsHub_ReadEfuse(QsHubHandle h, uint32_t offset, uint8_t* buf,
                                        uint32_t len) {
  return HUBLIB_CALL(readEfuse, h, offset, buf, len);
}
int CHubLibExternalUse::QsHub_GetAddrCheckSum(QsHubHandle h, uint32_t* value) {
  return HUBLIB_CALL(getAddrCheckSum, h, value);
}
int CHubLibExternalUse::QsHub_ChangeMCUClk(QsHubHandle h, uint32_t value) {
  return HUBLIB_CALL(changeMcuClk, h, value);
}
int CHubLibExternalUse::QsHub_VIDPID(QsHubHandle h, uint16_t* vid, uint16_t* pid) {
  return HUBLIB_CALL(vidPid, h, vid, pid);
}
int CHubLibExternalUse::QsHub_UpdateFWByVIDPID(const uint8_t* image, uint32_t len, uint16_t vid,
                                               uint16_t pid, QsHubProgressFnAbi fn, void* context) {
  return HUBLIB_CALL(updateFwByVidPid, image, len, vid, pid, fn, context);
}
int CHubLibExternalUse::QsHub_UpdateEfuseByVIDPID(const uint8_t* image, uint32_t len, uint16_t vid,
                                                  uint16_t pid, QsHubProgressFnAbi fn,
                                                  void* context) {
  return HUBLIB_CALL(updateEfuseByVidPid, image, len, vid, pid, fn, context);
}

#undef HUBLIB_CALL
