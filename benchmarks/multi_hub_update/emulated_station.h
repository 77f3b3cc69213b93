// The station the multi-hub benchmarks update: an emulated bench of hubs with
// every timing 0 that run a version other than the file's, a 512 KiB image
// with its vendor block (tag, version, serial string), the profile that
// describes it, and the device object that holds the image, bound to the built
// hub library (AMBREVO_BIN_DIR). The line station's benchmark takes other
// sizes, versions and Wait Times of the same shape.
#pragma once

#include <sys/resource.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "config/ic_type_ini.h"
#include "devices/device_classes.h"
#include "emulator/bench.h"

namespace emulated_station {

constexpr uint32_t kImageSize = 512 * 1024;
constexpr uint32_t kBlockSize = 4096;
constexpr uint32_t kTag = kImageSize - 256;
constexpr uint32_t kWaitTimeMs = 10;
constexpr uint16_t kVersion = 0x0200;

// The vendor block sits in the last 256 bytes of an image of `size` bytes.
constexpr uint32_t TagOf(uint32_t size) {
  return size - 256;
}

// Version at 2..3 of the vendor block, the serial string from 9 on. `size` is
// a multiple of 256.
inline std::vector<uint8_t> Image(uint32_t size = kImageSize, uint16_t version = kVersion) {
  const uint32_t tag = TagOf(size);
  std::vector<uint8_t> image(size);
  for (uint32_t i = 0; i < size; ++i) image[i] = static_cast<uint8_t>(i * 31 + (i >> 8));
  for (uint32_t at = 0; at < size; at += 256) image[at] = 0x11;
  image[tag] = 0x55;
  image[tag + 1] = 0xAA;
  image[tag + 2] = static_cast<uint8_t>(version >> 8);
  image[tag + 3] = static_cast<uint8_t>(version & 0xFF);
  image[tag + 8] = 0x80;
  const std::vector<uint8_t> area = {4,   3,   'M', 'f', 4,   3,   'P', 'r', 14,  3,   '1', '2',
                                     '3', '4', '5', '6', '7', '8', '9', 'A', 'B', 'C', 0};
  std::copy(area.begin(), area.end(), image.begin() + tag + 9);
  return image;
}

inline bool MakeBench(const std::string& dir, int hubs, uint32_t imageSize = kImageSize) {
  qshub::emu::CreateOptions options;
  options.hubs = hubs;
  options.fast = true;
  options.force = true;
  std::string error;
  if (!qshub::emu::CreateBench(dir, options, &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return false;
  }
  qshub::emu::Bench bench(dir);
  for (int n = 0; n < hubs; ++n) {
    if (!bench.SetEntry(n, "CodeSize", std::to_string(imageSize), &error) ||
        !bench.SetEntry(n, "FwVersionAddr", std::to_string(TagOf(imageSize) + 2), &error) ||
        !bench.SetEntry(n, "Serial", "123456789abc", &error) || !bench.Plug(n, false, &error) ||
        !bench.Plug(n, true, &error)) {
      std::fprintf(stderr, "%s\n", error.c_str());
      return false;
    }
  }
  return true;
}

inline bool AllHubsRun(const std::string& dir, const std::vector<uint8_t>& image, int hubs) {
  qshub::emu::Bench bench(dir);
  for (int n = 0; n < hubs; ++n) {
    std::vector<uint8_t> flash;
    std::string error;
    if (!bench.DumpMedium(n, qshub::emu::MediumKind::kFlash, &flash, &error) ||
        !std::equal(image.begin(), image.end(), flash.begin())) {
      return false;
    }
  }
  return true;
}

// Puts `profile` in force as the IC profile of a flash hub on USB.
inline void UseProfile(CIcTypeIni& profile, uint32_t waitTimeMs = kWaitTimeMs) {
  profile.LoadFromBytes("[Ambrevo Config]\r\nProject Type=FLASH\r\nBus Type=USB\r\nWait Time=" +
                        std::to_string(waitTimeMs) +
                        "\r\n[Vendor Info M1]\r\nFlash BlockSize=" + std::to_string(kBlockSize) +
                        "\r\nFWVER Addr=2\r\nConfig Addr=8\r\nConfig DataMode=1\r\n"
                        "USBSTR Addr=9\r\n");
  profile.iniFiles = {"Flash.ini"};
  profile.profileName = "Flash.ini";
  g_pIcTypeIni = &profile;
  g_strIcName = "VEK8000";
}

// Binds the built hub library to `device` and gives it `image`, checked as the
// dialog's worker checks a loaded file. False, with a line on standard error,
// when the library cannot be bound or the image not checked.
inline bool PrepareDevice(CFlashInfo_USB& device, const std::vector<uint8_t>& image) {
  if (!device.LoadHubLibraryFrom(std::string(AMBREVO_BIN_DIR) + "/") ||
      !device.ResolveFunctions()) {
    std::fprintf(stderr, "cannot load the hub library: %s\n", device.HubLibraryError().c_str());
    return false;
  }
  device.SetFirmwareImage(image);
  if (device.CheckImage(device.m_firmwareImage.data(), static_cast<uint32_t>(image.size())) != 1) {
    std::fprintf(stderr, "the image has no vendor block\n");
    return false;
  }
  return true;
}

// The process's peak resident memory so far.
inline long PeakRssKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

}  // namespace emulated_station
