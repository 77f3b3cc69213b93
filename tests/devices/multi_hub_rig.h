// What the multi-hub tests run on: a bench of several hubs that all carry the
// serial of the firmware file and report their running version from the
// file's vendor block, a profile that describes that block, and firmware
// images that carry the vendor block.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "devices/device_classes.h"
#include "hubaccess/notify.h"
#include "tests/support/bench_rig.h"
#include "tests/support/firmware_image.h"
#include "tests/support/profile_scope.h"
#include "tests/support/program_folder_scope.h"
#include "tests/support/recording_window.h"

namespace testing_support {

// Unplugs the hub and plugs it in again: it powers on afresh.
inline void Replug(BenchRig& bench, int hub) {
  qshub::emu::Bench direct(bench.dir());
  std::string error;
  if (!direct.Plug(hub, false, &error) || !direct.Plug(hub, true, &error)) ADD_FAILURE() << error;
}

// A bench of `hubs` hubs with the file's serial, reporting their version from
// the vendor block.
inline std::unique_ptr<BenchRig> MultiHubBench(int hubs) {
  auto bench = std::make_unique<BenchRig>(hubs);
  for (int n = 0; n < hubs; ++n) {
    bench->Set(n, "FwVersionAddr", kHubVersionAddr);
    bench->Set(n, "Serial", kHubSerial);
    // Powered on afresh, the hub reads its version from the new place.
    Replug(*bench, n);
  }
  return bench;
}

// Puts the image into the hub's flash and powers it on again to run it.
inline void RunImage(BenchRig& bench, int hub, const std::vector<uint8_t>& image) {
  bench.Load(hub, qshub::emu::MediumKind::kFlash, image);
  Replug(bench, hub);
}

// What both updates of several hubs (in a row, and the gang) run on: a bench of
// several hubs, their profile, the device object bound to the built hub
// library with the file's image, and a window in slot 2 that records what
// reaches it. The waits' clock is the test's own.
class MultiHubFixture : public ::testing::Test {
 public:
  // The version of the firmware file; the bench's first firmware reports FFFF.
  static constexpr uint16_t kFileVersion = 0x0200;

 protected:
  void SetUp() override { g_dwErrorCode = 0; }
  void TearDown() override {
    device.UnloadHubLibrary();
    g_dwErrorCode = 0;
  }

  // A bench of `hubs` hubs, the profile (with `vendorExtra` in its vendor
  // section) and the device object with the file's image, checked.
  void Prepare(int hubs, const std::string& vendorExtra = "") {
    bench = MultiHubBench(hubs);
    profile = std::make_unique<ProfileScope>(MultiHubProfile(vendorExtra), kMultiHubIcName);
    BindBuiltLibrary(device);
    device.SetFirmwareImage(HubImage(kFileVersion));
    ASSERT_EQ(device.CheckImage(device.m_firmwareImage.data(), kHubCodeSize), 1);
  }

  // The hub's flash holds the file and the hub runs it.
  bool RunsTheFile(int hub) {
    const std::vector<uint8_t> flash = bench->Flash(hub);
    return std::equal(device.m_firmwareImage.begin(), device.m_firmwareImage.end(),
                      flash.begin()) &&
           bench->Snapshot(hub).state.fw_version == kFileVersion;
  }

  // First, so that it outlives every part that writes beside the program.
  ProgramFolderScope programFolder;
  RecordingWindow window;
  std::unique_ptr<BenchRig> bench;
  std::unique_ptr<ProfileScope> profile;
  CFlashInfo_USB device;
};

// The hub status notices (1052) as (id, value) pairs.
inline std::vector<std::pair<uint32_t, uint32_t>> HubSteps(const RecordingWindow& window) {
  std::vector<std::pair<uint32_t, uint32_t>> steps;
  for (const Notification& n : window.posted) {
    if (n.message == WM_HUB_STATUS) {
      steps.emplace_back(static_cast<uint32_t>(n.wParam), static_cast<uint32_t>(n.lParam));
    }
  }
  return steps;
}

}  // namespace testing_support
