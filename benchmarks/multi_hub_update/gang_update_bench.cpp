// Wall time and peak memory of the gang update (Parallel Update=1) with a
// 512 KiB image on an emulated bench whose timings are all 0: 1, 2, 4 and 8
// hubs updated at the same time, side by side in one run. Each hub's update
// is bound by the waits its chip mandates (128 ms after every flash transfer,
// the waits after its resets), which run in parallel; what a larger gang adds
// is the tool's, the library's and the bench's own work, which the hubs share.
//
// Limits: 8 hubs take at most 1.2 times as long as 1 hub, and the process's
// peak resident memory, measured after the 8-hub run (the largest), stays at
// most 64 MiB. The exit status is 0 when every run updated every hub and both
// limits held.
//
//   gang_update_bench
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "benchmarks/multi_hub_update/emulated_station.h"
#include "config/ic_type_ini.h"
#include "devices/device_classes.h"
#include "devices/runs/gang_update.h"
#include "hubaccess/notify.h"
#include "platform/files.h"

namespace fs = std::filesystem;
using namespace emulated_station;

namespace {

constexpr double kTimeLimit = 1.2;
constexpr long kMemoryLimitKiB = 64 * 1024;

}  // namespace

int main() {
  char pattern[] = "/tmp/ambrevo-gang-bench-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return 1;
  // The updates write their production record into the program folder: this run's own.
  platform::SetProgramFolder(std::string(pattern) + "/");

  CIcTypeIni profile("/nonexistent/");
  UseProfile(profile);
  CFlashInfo_USB device;
  const std::vector<uint8_t> image = Image();
  if (!PrepareDevice(device, image)) return 1;

  std::printf("gang update, image %u KiB, block %u bytes, zero-latency bench\n\n",
              kImageSize / 1024, kBlockSize);
  std::printf("%5s %10s %12s %14s\n", "hubs", "wall ms", "x one hub", "peak RSS KiB");
  int failures = 0;
  double oneHubMs = 0;
  double ratio = 0;
  for (int hubs : {1, 2, 4, 8}) {
    // A bench folder of its own for each gang.
    const std::string bench = std::string(pattern) + "/bench" + std::to_string(hubs);
    setenv("QSHUB_BENCH", bench.c_str(), 1);
    if (!MakeBench(bench, hubs)) return 1;
    GangUpdate gang(device);
    const auto start = std::chrono::steady_clock::now();
    const int result = gang.Run(static_cast<uint32_t>(hubs));
    const auto end = std::chrono::steady_clock::now();
    const double wallMs = std::chrono::duration<double, std::milli>(end - start).count();
    const bool updated = result == 1 && g_dwErrorCode == 0 && AllHubsRun(bench, image, hubs);
    failures += updated ? 0 : 1;
    if (hubs == 1) oneHubMs = wallMs;
    ratio = wallMs / oneHubMs;
    std::printf("%5d %10.0f %12.3f %14ld%s\n", hubs, wallMs, ratio, PeakRssKiB(),
                updated ? "" : "  (update failed)");
  }
  const long peak = PeakRssKiB();
  const bool timeHeld = ratio <= kTimeLimit;
  const bool memoryHeld = peak <= kMemoryLimitKiB;
  std::printf("\n8 hubs: %.3f x one hub (limit %.1f)%s; peak RSS %ld KiB (limit %ld)%s\n", ratio,
              kTimeLimit, timeHeld ? "" : "  EXCEEDED", peak, kMemoryLimitKiB,
              memoryHeld ? "" : "  EXCEEDED");
  device.UnloadHubLibrary();
  g_pIcTypeIni = nullptr;
  fs::remove_all(pattern);
  return failures == 0 && timeHeld && memoryHeld ? 0 : 1;
}
