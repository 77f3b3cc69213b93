/*
 * Loads the hub library, looks its functions up by name and forwards the program's calls through
 * the pointers found. The order is load, then ResolveFunctions, then calls; BindLike does the
 * first two in one step. Until an entry is bound it is null, and a call through it answers a
 * failure value instead of jumping. The entries, the folder and the hub handle belong to the
 * loaded module, so UnloadHubLibrary resets them together, and every new load starts with it.
 */
#include "hubaccess/hub_lib_external_use.h"

#include <cstring>

#include "diag/trace_log.h"
#include "files/file_helpers.h"

const char* const kHubLibFileName = "QsHubLib.so";

namespace {

enum FunctionNeed { kCalled, kUnused, kExtra };

struct LibraryFunction {
  const char* name;
  FunctionNeed need;
};

// Takes only name and need from each row; the binding and the Entries struct expand the same list,
// so a new row there reaches all three.
constexpr LibraryFunction kFunctions[] = {
#define HUB_LIBRARY_ROW(name, type, entry, need) {#name, need},
    HUB_LIBRARY_FUNCTIONS(HUB_LIBRARY_ROW)
#undef HUB_LIBRARY_ROW
};

// Counts the kCalled and kUnused rows, 32 of the 40 in the list.
constexpr int CountTableEntries() {
  int count = 0;
  for (const LibraryFunction& f : kFunctions) count += f.need != kExtra ? 1 : 0;
  return count;
}

// Stores a looked-up address in a typed entry.
template <typename Fn>
void Bind(Fn& entry, void* address) {
  static_assert(sizeof(Fn) == sizeof(void*), "entries are plain function pointers");
  // Copies the address bit by bit, because C++ does not guarantee a cast from an object pointer to
  // a function pointer. The size check above makes sure that nothing is cut off.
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
  // Pointers and handle of the former library must not outlive it, even when the new load then
  // fails.
  UnloadHubLibrary();
  // The two strings are joined as they are, which is why the folder has to end with '/'.
  const bool loaded = m_module.Open(folder + kHubLibFileName);
  m_error = m_module.LastError();
  // Kept only after a successful load, since BindLike of another object loads from this folder.
  if (loaded) m_strLibraryFolder = folder;
  return loaded;
}

// When `other` has nothing loaded, this binding is left unloaded too. When only the resolution
// fails, the library stays loaded with the entries that were found.
bool CHubLibExternalUse::BindLike(const CHubLibExternalUse& other) {
  if (!other.IsHubLibraryLoaded()) {
    UnloadHubLibrary();
    m_error = std::string(kHubLibFileName) + " is not loaded";
    return false;
  }
  return LoadHubLibraryFrom(other.m_strLibraryFolder) && ResolveFunctions();
}

bool CHubLibExternalUse::ResolveFunctions() {
// Binds every row, the unused and extra ones too. A name that is not exported leaves its entry
// null, and a false result below does not undo the bindings.
#define HUB_LIBRARY_BIND(name, type, entry, need) Bind(m_entries.entry, m_module.Symbol(#name));
  HUB_LIBRARY_FUNCTIONS(HUB_LIBRARY_BIND)
#undef HUB_LIBRARY_BIND
  if (!m_module.IsOpen()) {
    m_error = std::string(kHubLibFileName) + " is not loaded";
    return false;
  }
  std::vector<std::string> missing;
  for (const LibraryFunction& f : kFunctions) {
    // Only a missing kCalled function makes the library unfit; gaps among the others are passed
    // over here and show up in MissingFunctions.
    if (f.need == kCalled && m_module.Symbol(f.name) == nullptr) missing.push_back(f.name);
  }
  if (missing.empty()) return true;
  // Names the first gap and counts the rest: with three missing, the text ends in "and 2 more
  // functions that the program calls".
  m_error = std::string(kHubLibFileName) + " does not export " + missing.front();
  if (missing.size() > 1) {
    m_error +=
        " and " + std::to_string(missing.size() - 1) + " more functions that the program calls";
  }
  TraceScope trace("CHubLibExternalUse::ResolveFunctions", kTraceFrontEnd);
  TraceLine(trace, "%s\n", m_error.c_str());
  return false;
}

// Leaves m_error alone, so the reason for an earlier failure can still be read afterwards.
void CHubLibExternalUse::UnloadHubLibrary() {
  m_module.Close();
  m_strLibraryFolder.clear();
  // The handle is only forgotten, without a call to QsHub_Close, so an open hub has to be closed
  // before unloading.
  m_hHub = 0;
  // A fresh Entries has every pointer null, so later calls take the missing-entry path rather than
  // reach into an unloaded library.
  m_entries = Entries();
}

// Without the entry no output is touched. With it, `kind` and `holder` are zeroed before the call,
// and `hub` is written only on success.
bool CHubLibExternalUse::QsHub_GetOpenProblem(uint32_t* kind, std::string* hub, uint32_t* holder) {
  if (m_entries.getOpenProblem == nullptr) return false;
  char text[256] = {};
  *kind = 0;
  *holder = 0;
  if (m_entries.getOpenProblem(kind, text, sizeof text, holder) != 0) return false;
  // Ends the text even if the library filled the whole buffer.
  text[sizeof text - 1] = '\0';
  *hub = text;
  return true;
}

int CHubLibExternalUse::EntryCount() {
  return CountTableEntries();
}

int CHubLibExternalUse::ResolvedEntryCount() const {
  int count = 0;
  for (const LibraryFunction& f : kFunctions) {
    // Asks the module again instead of the entries, so the count does not depend on
    // ResolveFunctions having run.
    if (f.need != kExtra && m_module.Symbol(f.name) != nullptr) ++count;
  }
  return count;
}

std::vector<std::string> CHubLibExternalUse::MissingFunctions() const {
  std::vector<std::string> missing;
  for (const LibraryFunction& f : kFunctions) {
    if (m_module.Symbol(f.name) == nullptr) missing.push_back(f.name);
  }
  return missing;
}

// The arguments are evaluated only when the entry exists; otherwise the caller's output buffers
// stay as they were.
#define HUBLIB_CALL(entry, ...) \
  (m_entries.entry != nullptr ? m_entries.entry(__VA_ARGS__) : kMissingEntryResult)

int CHubLibExternalUse::QsHub_SetChangeCallback(QsHubChangeFn fn, void* context) {
  return HUBLIB_CALL(setChangeCallback, fn, context);
}

bool CHubLibExternalUse::AddChangeListener(QsHubChangeFn fn, void* context) {
  // The library's 0 for success becomes true here; a missing entry and a refusal both give false.
  return m_entries.addChangeCallback != nullptr && m_entries.addChangeCallback(fn, context) == 0;
}

void CHubLibExternalUse::RemoveChangeListener(QsHubChangeFn fn, void* context) {
  if (m_entries.removeChangeCallback != nullptr) m_entries.removeChangeCallback(fn, context);
}

uint32_t CHubLibExternalUse::HubEnumeration(QsHubHandle h) {
  uint32_t value = 0;
  if (m_entries.getEnumeration == nullptr || m_entries.getEnumeration(h, &value) != 0) return 0;
  return value;
}

// The list is emptied first, so it is empty whenever the result is false.
bool CHubLibExternalUse::ListHubLocations(std::vector<std::pair<uint32_t, uint32_t>>* locations) {
  locations->clear();
  if (m_entries.listLocations == nullptr) return false;
  // Room for a station's hubs at once; when the bus holds more, asked again
  // with room for what it held (it may change between the two calls).
  uint32_t room = 8;
  for (int attempt = 0; attempt < 3; ++attempt) {
    // Two words per hub: `a` at 2n and `b` at 2n + 1.
    std::vector<uint32_t> pairs(2 * size_t{room});
    uint32_t count = 0;
    if (m_entries.listLocations(pairs.data(), room, &count) != 0) return false;
    // `count` may exceed `room`, which means the answer was cut short. With 11 hubs the first call
    // has room for 8, and the second asks with 11 + 8 = 19.
    if (count <= room) {
      for (uint32_t n = 0; n < count; ++n) locations->emplace_back(pairs[2 * n], pairs[2 * n + 1]);
      return true;
    }
    room = count + 8;
  }
  // The bus outgrew the room three times in a row.
  return false;
}

// Returns the handle without storing it in m_hHub; that is left to the caller.
QsHubHandle CHubLibExternalUse::QsHub_Open(uint32_t* index) {
  const QsHubHandle h = m_entries.open != nullptr ? m_entries.open(index) : 0;
  // The library notes things while it looks for hubs, so that is when the trace asks.
  TraceLibraryNotices();
  return h;
}

void CHubLibExternalUse::TraceLibraryNotices() {
  if (m_entries.getNotice == nullptr) return;
  char text[256] = {};
  // The first notice is fetched before the trace scope is opened, so a library with nothing to
  // tell opens none.
  if (m_entries.getNotice(text, sizeof text) != 1) return;
  TraceScope trace("CHubLibExternalUse::TraceLibraryNotices", kTraceDevice);
  // Bounded: the library keeps at most 16.
  int taken = 0;
  // The count is tested before the next fetch, so after the 16th line no further notice is taken
  // from the library and then lost.
  do {
    text[sizeof text - 1] = '\0';
    TraceLine(trace, "QsHubLib: %s\n", text);
  } while (++taken < 16 && m_entries.getNotice(text, sizeof text) == 1);
}
// Unlike QsHub_Open, this does not collect the library's notices. Without the entry `index` keeps
// its value.
QsHubHandle CHubLibExternalUse::QsHub_OpenAt(uint32_t a, uint32_t b, uint32_t* index) {
  return m_entries.openAt != nullptr ? m_entries.openAt(a, b, index) : 0;
}
// Does not clear m_hHub, so a caller that closes the stored handle has to reset it as well.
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
// Like the other forwarding calls here, hands pointer and length on unchecked; `buf` must hold
// `len` bytes.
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
// No data length is passed: in a USB setup packet it stands in the last two of the 8 bytes, so
// `data` has to match what `setup` announces.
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
// Takes no handle: the target is given by vendor and product id, and m_hHub plays no part. `fn`
// and `context` go to the library unchanged.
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
