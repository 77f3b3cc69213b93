// What a flow test runs on: an emulated bench with fast timings in a folder of
// its own, the built hub library loaded into a flow object, a virtual clock
// for the program's waits, an IC profile, and a window in slot 2 that records
// every notification and can raise the stop request.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "emulator/bench.h"
#include "hubaccess/notify.h"
#include "tests/support/firmware_image.h"
#include "tests/support/profile_scope.h"
#include "tests/support/program_run.h"
#include "tests/support/recording_window.h"
#include "tests/support/temp_folder.h"
#include "tests/support/virtual_clock.h"

namespace testing_support {

// A bench of `hubs` hubs running firmware 0x0100, with every timing 0.
class BenchRig {
 public:
  explicit BenchRig(int hubs = 1, bool blank = false) : dir_(folder_.path() + "bench") {
    qshub::emu::CreateOptions options;
    options.hubs = hubs;
    options.fast = true;
    options.blank = blank;
    std::string error;
    if (!qshub::emu::CreateBench(dir_, options, &error)) ADD_FAILURE() << error;
    setenv("QSHUB_BENCH", dir_.c_str(), 1);
  }
  ~BenchRig() { unsetenv("QSHUB_BENCH"); }
  BenchRig(const BenchRig&) = delete;
  BenchRig& operator=(const BenchRig&) = delete;

  const std::string& dir() const { return dir_; }

  void Set(int hub, const std::string& key, const std::string& value) {
    qshub::emu::Bench bench(dir_);
    std::string error;
    if (!bench.SetEntry(hub, key, value, &error)) ADD_FAILURE() << key << ": " << error;
  }
  std::vector<uint8_t> Dump(int hub, qshub::emu::MediumKind kind) {
    qshub::emu::Bench bench(dir_);
    std::vector<uint8_t> bytes;
    std::string error;
    if (!bench.DumpMedium(hub, kind, &bytes, &error)) ADD_FAILURE() << error;
    return bytes;
  }
  std::vector<uint8_t> Flash(int hub = 0) { return Dump(hub, qshub::emu::MediumKind::kFlash); }
  std::vector<uint8_t> Eeprom(int hub = 0) { return Dump(hub, qshub::emu::MediumKind::kEeprom); }
  void Load(int hub, qshub::emu::MediumKind kind, const std::vector<uint8_t>& bytes) {
    qshub::emu::Bench bench(dir_);
    std::string error;
    if (!bench.LoadMedium(hub, kind, bytes, 0, &error)) ADD_FAILURE() << error;
  }
  // Takes the hub off the bus, or puts it back; it boots from its flash.
  void Plug(int hub, bool in) {
    qshub::emu::Bench bench(dir_);
    std::string error;
    if (!bench.Plug(hub, in, &error)) ADD_FAILURE() << error;
  }
  // Unplugs the hub and plugs it in again: it boots from whatever its flash holds.
  void Replug(int hub = 0) {
    qshub::emu::Bench bench(dir_);
    std::string error;
    if (!bench.Plug(hub, false, &error) || !bench.Plug(hub, true, &error)) ADD_FAILURE() << error;
  }
  qshub::emu::HubSnapshot Snapshot(int hub = 0) {
    qshub::emu::Bench bench(dir_);
    std::vector<qshub::emu::HubSnapshot> hubs;
    qshub::emu::BenchSettings settings;
    std::string error;
    if (!bench.Snapshot(&hubs, &settings, &error) || hub >= static_cast<int>(hubs.size())) {
      ADD_FAILURE() << error;
      return {};
    }
    return hubs[static_cast<size_t>(hub)];
  }

 private:
  TempFolder folder_;
  std::string dir_;
};

// Binds the flow object to the built library; the caller opens the hub.
template <typename Flow>
void BindBuiltLibrary(Flow& flow) {
  ASSERT_TRUE(flow.LoadHubLibraryFrom(BuiltBinFolder())) << flow.HubLibraryError();
  ASSERT_TRUE(flow.ResolveFunctions());
}

// True when each value is at least the one before it.
inline bool NeverGoesBack(const std::vector<uint32_t>& values) {
  for (size_t i = 1; i < values.size(); ++i) {
    if (values[i] < values[i - 1]) return false;
  }
  return true;
}

}  // namespace testing_support
