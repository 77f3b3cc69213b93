// What the multi-hub tests run on: a bench of several hubs that all carry the
// serial of the firmware file and report their running version from the
// file's vendor block, a profile that describes that block, and firmware
// images that carry the vendor block.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "devices/device_classes.h"
#include "tests/support/bench_rig.h"

namespace testing_support {

constexpr uint32_t kHubCodeSize = 0x10000;
constexpr uint32_t kVendorBlock = kHubCodeSize - 256;
// The hub's running version sits at byte 2 of the vendor block.
constexpr const char* kHubVersionAddr = "0xFF02";
constexpr const char* kHubSerial = "123456789abc";

// A profile whose vendor block holds the version at 2..3 and the string area
// from 9 on, its length taken from the config byte at 8.
inline std::string MultiHubProfile(const std::string& vendorExtra = "") {
  return "[Ambrevo Config]\nProject Type=FLASH\nBus Type=USB\nWait Time=7\n"
         "[Vendor Info M1]\nFlash CodeSize=0x10000\nFWVER Addr=2\nConfig Addr=8\n"
         "Config DataMode=1\nUSBSTR Addr=9\n" +
         vendorExtra;
}
constexpr const char* kMultiHubIcName = "VEK8000";

// Vendor information at `at`: version, config byte and the three strings.
inline void WriteVendorInfo(std::vector<uint8_t>& image, uint32_t at, uint16_t version,
                            const std::string& serial) {
  image[at + 2] = static_cast<uint8_t>(version >> 8);
  image[at + 3] = static_cast<uint8_t>(version);
  image[at + 8] = 0x80;
  std::vector<uint8_t> area = {4, 3, 'M', 'f', 4, 3, 'P', 'r'};
  area.push_back(static_cast<uint8_t>(serial.size() + 2));
  area.push_back(3);
  area.insert(area.end(), serial.begin(), serial.end());
  area.push_back(0);  // ends the run of entries
  std::copy(area.begin(), area.end(), image.begin() + at + 9);
}

// A firmware image with its tag and vendor block; the same vendor
// information also stands at the start, where it is read while the vendor
// block is not known.
inline std::vector<uint8_t> HubImage(uint16_t version, const std::string& serial = "123456789ABC") {
  std::vector<uint8_t> image = FirmwareImage(kHubCodeSize, 0x0999, kVendorBlock);
  WriteVendorInfo(image, 0, version, serial);
  WriteVendorInfo(image, kVendorBlock, version, serial);
  return image;
}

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
