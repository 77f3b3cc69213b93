/*
 * Opens the scripted library, looks up its state and reset functions by name, and saves and
 * restores the process globals around a test.
 */
#include "tests/support/fake_hub_fixture.h"

#include <cstring>

#include "config/ic_type_ini.h"
#include "hubaccess/hub_lib_external_use.h"

namespace fake_hub_testing {

std::string FakeHubLibrary::Folder() {
  return FAKE_HUBLIB_DIR;
}

FakeHubLibrary::FakeHubLibrary() {
  const std::string path = Folder() + kHubLibFileName;
  if (!library_.Open(path)) {
    ADD_FAILURE() << "cannot load " << path << ": " << library_.LastError();
    return;
  }
  void* state = library_.Symbol("FakeHub_State");
  void* reset = library_.Symbol("FakeHub_Reset");
  if (state == nullptr || reset == nullptr) {
    ADD_FAILURE() << "the scripted library lacks its control functions";
    return;
  }
  FakeHub* (*stateFn)() = nullptr;
  // The pointer bits are copied because standard C++ does not guarantee a cast from an object
  // pointer to a function pointer.
  std::memcpy(&stateFn, &state, sizeof state);
  std::memcpy(&reset_, &reset, sizeof reset);
  state_ = stateFn();
}

void SaveProcessGlobals(std::string* icName, int32_t* busType) {
  *icName = g_strIcName;
  *busType = g_nBusType;
  g_dwErrorCode = 0;
}

void RestoreProcessGlobals(const std::string& icName, int32_t busType) {
  g_strIcName = icName;
  g_nBusType = busType;
  // The profile pointer is cleared rather than put back, because SaveProcessGlobals does not keep
  // it.
  g_pIcTypeIni = nullptr;
  g_dwErrorCode = 0;
}

}  // namespace fake_hub_testing
