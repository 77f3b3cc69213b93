// Wall time, processor time and peaks of the gang update (Parallel Update=1) on an emulated
// bench whose timings are all 0: 1, 8, 16, 32 and 64 hubs updated at the same time, side by side
// in one run, with a 64 KiB and with a 512 KiB image. Each hub's update is bound by the waits its
// chip mandates (after every flash transfer, after its resets), which run in parallel; what a
// larger gang adds is the tool's, the library's and the bench's own work, which the hubs share.
// For each gang: wall time, the ratio to one hub's, processor time per hub, and the peaks of
// threads, open descriptors and resident memory during the run.
//
// Limits: 64 hubs take at most 1.03 (64 KiB) and 1.01 (512 KiB) times as long as one hub, and
// the 64 hubs of 512 KiB peak at most at 80 MiB resident. The exit status is 0 when every run
// updated every hub and the limits held.
//
//   gang_update_bench [--sizes-kib 64,512] [--hubs 1,8,16,32,64]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "benchmarks/multi_hub_update/emulated_station.h"
#include "benchmarks/multi_hub_update/process_figures.h"
#include "config/ic_type_ini.h"
#include "devices/device_classes.h"
#include "devices/runs/gang_update.h"
#include "hubaccess/notify.h"
#include "platform/files.h"

namespace fs = std::filesystem;
using namespace emulated_station;

namespace {

struct Limit {
  uint32_t imageKiB;
  double ratio;
};
constexpr Limit kTimeLimits[] = {{64, 1.03}, {512, 1.01}};
constexpr int kLargestGang = 64;
constexpr uint32_t kMemoryImageKiB = 512;
constexpr long kMemoryLimitKiB = 80 * 1024;

std::vector<int> NumberList(const char* text) {
  std::vector<int> out;
  for (const char* p = text; *p != '\0';) {
    char* end = nullptr;
    const long n = std::strtol(p, &end, 10);
    if (end == p || n <= 0) return {};
    out.push_back(static_cast<int>(n));
    p = *end == ',' ? end + 1 : end;
    if (*end != ',' && *end != '\0') return {};
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> sizes = {64, 512};
  std::vector<int> gangs = {1, 8, 16, 32, 64};
  for (int i = 1; i + 1 < argc; i += 2) {
    std::vector<int>* list = std::strcmp(argv[i], "--sizes-kib") == 0 ? &sizes
                             : std::strcmp(argv[i], "--hubs") == 0    ? &gangs
                                                                      : nullptr;
    if (list == nullptr || (*list = NumberList(argv[i + 1])).empty()) {
      std::fprintf(stderr, "usage: gang_update_bench [--sizes-kib 64,512] [--hubs 1,8,16,32,64]\n");
      return 2;
    }
  }
  if (gangs.front() != 1) gangs.insert(gangs.begin(), 1);  // the ratios' reference
  char pattern[] = "/tmp/ambrevo-gang-bench-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return 1;
  // The updates write their production record into the program folder: this run's own.
  platform::SetProgramFolder(std::string(pattern) + "/");

  CIcTypeIni profile("/nonexistent/");
  UseProfile(profile);
  int failures = 0;
  bool limitsHeld = true;
  std::printf("gang update, block %u bytes, zero-latency bench\n", kBlockSize);
  for (int sizeKiB : sizes) {
    const uint32_t size = static_cast<uint32_t>(sizeKiB) * 1024;
    CFlashInfo_USB device;
    const std::vector<uint8_t> image = Image(size);
    if (!PrepareDevice(device, image)) return 1;
    std::printf("\nimage %u KiB\n%5s %10s %10s %13s %8s %12s %14s\n", size / 1024, "hubs",
                "wall ms", "x one hub", "CPU ms/hub", "threads", "descriptors", "peak RSS KiB");
    double oneHubMs = 0;
    for (int hubs : gangs) {
      // A bench folder of its own for each gang.
      const std::string bench =
          std::string(pattern) + "/bench" + std::to_string(sizeKiB) + "-" + std::to_string(hubs);
      setenv("QSHUB_BENCH", bench.c_str(), 1);
      if (!MakeBench(bench, hubs, size)) return 1;
      GangUpdate gang(device);
      ProcessSampler sampler;
      const auto start = std::chrono::steady_clock::now();
      const int result = gang.Run(static_cast<uint32_t>(hubs));
      const auto end = std::chrono::steady_clock::now();
      const ProcessPeaks peaks = sampler.Stop();
      const double wallMs = std::chrono::duration<double, std::milli>(end - start).count();
      const bool updated = result == 1 && g_dwErrorCode == 0 && AllHubsRun(bench, image, hubs);
      failures += updated ? 0 : 1;
      if (hubs == 1) oneHubMs = wallMs;
      const double ratio = wallMs / oneHubMs;
      std::printf("%5d %10.0f %10.3f %13.1f %8ld %12ld %14ld%s\n", hubs, wallMs, ratio,
                  peaks.cpuMs / hubs, peaks.threads, peaks.descriptors, peaks.rssKiB,
                  updated ? "" : "  (update failed)");
      if (hubs == kLargestGang) {
        for (const Limit& limit : kTimeLimits) {
          if (limit.imageKiB != static_cast<uint32_t>(sizeKiB)) continue;
          const bool held = ratio <= limit.ratio;
          limitsHeld = limitsHeld && held;
          std::printf("      %d hubs: %.3f x one hub (limit %.2f)%s\n", hubs, ratio, limit.ratio,
                      held ? "" : "  EXCEEDED");
        }
        if (static_cast<uint32_t>(sizeKiB) == kMemoryImageKiB) {
          const bool held = peaks.rssKiB <= kMemoryLimitKiB;
          limitsHeld = limitsHeld && held;
          std::printf("      %d hubs: peak RSS %ld KiB (limit %ld)%s\n", hubs, peaks.rssKiB,
                      kMemoryLimitKiB, held ? "" : "  EXCEEDED");
        }
      }
      fs::remove_all(bench);
    }
    device.UnloadHubLibrary();
  }
  g_pIcTypeIni = nullptr;
  fs::remove_all(pattern);
  return failures == 0 && limitsHeld ? 0 : 1;
}
