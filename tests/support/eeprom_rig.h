// The rig of the EEPROM tests: one bench, an EEPROM profile, the recording
// window and the device or flow under test, bound to the built library.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "hubaccess/notify.h"
#include "tests/support/bench_rig.h"
#include "tests/support/profile_scope.h"
#include "tests/support/recording_window.h"
#include "tests/support/virtual_clock.h"

namespace testing_support {

inline const char kEepromUsbProfile[] =
    "[Ambrevo Config]\nProject Type=EEPROM\nBus Type=USB\nWait Time=7\n";

// `n` bytes counting up from `start`.
inline std::vector<uint8_t> Counting(size_t n, uint8_t start) {
  std::vector<uint8_t> bytes(n);
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(start + i);
  return bytes;
}

template <typename Device>
class EepromRig {
 public:
  explicit EepromRig(const std::string& profile = kEepromUsbProfile, int hubs = 1)
      : bench(hubs), profile_(profile) {
    g_dwErrorCode = 0;
    BindBuiltLibrary(device);
  }
  ~EepromRig() {
    device.CloseHub();
    device.UnloadHubLibrary();
  }
  uint32_t Resets() { return bench.Snapshot().state.resets; }

  BenchRig bench;
  VirtualClock clock;
  ProfileScope profile_;
  RecordingWindow window;
  Device device;
};

}  // namespace testing_support
