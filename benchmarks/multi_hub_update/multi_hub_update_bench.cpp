// Wall time and peak memory of UpdateHubs(4) with a 512 KiB image on an
// emulated bench of four hubs whose timings are all 0, against the floor that
// the mandated waits set. Per hub: 128 ms after every flash transfer (each
// block written and read back, the tag cleared and written, the erase), one
// "Wait Time" per reset (into ROM code, and after the update) and 50 ms for
// every other hub met while the hub is searched again after each reset. The
// hub count between hubs is right at its first check. Whatever lies above the
// floor is the tool's own share, with the library's and the bench's.
//
// The update runs in this process, as the dialog's worker runs it, with the
// built QsHubLib.so. A clock that passes every wait on to the system clock
// also sums the waits asked for, so that the floor is checked, not assumed,
// and the time actually slept: on a loaded machine the system wakes a waiting
// thread late, and that lateness is the machine's, not the tool's. Both
// shares are shown: of the whole wall time, and of the time not spent in the
// mandated waits (the tool's, the library's and the bench's own work).
//
//   multi_hub_update_bench [runs]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "benchmarks/multi_hub_update/emulated_station.h"
#include "config/ic_type_ini.h"
#include "devices/device_classes.h"
#include "hubaccess/notify.h"
#include "platform/clock.h"
#include "platform/files.h"

namespace fs = std::filesystem;

namespace {

using namespace emulated_station;

constexpr int kHubs = 4;
constexpr uint32_t kTransferWaitMs = 128;
constexpr uint32_t kOtherHubWaitMs = 50;

class SummingClock final : public platform::Clock {
 public:
  uint32_t TickMs() override { return platform::SystemClock().TickMs(); }
  void SleepMs(uint32_t ms) override {
    asked_ += ms;
    const auto start = std::chrono::steady_clock::now();
    platform::SystemClock().SleepMs(ms);
    slept_ +=
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  }
  platform::LocalTime Now() override { return platform::SystemClock().Now(); }
  uint64_t AskedMs() const { return asked_; }
  double SleptMs() const { return slept_; }
  void Reset() {
    asked_ = 0;
    slept_ = 0;
  }

 private:
  // Only the thread that runs the update waits.
  uint64_t asked_ = 0;
  double slept_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1;
  char pattern[] = "/tmp/ambrevo-multi-hub-bench-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return 1;
  // The updates write their production record into the program folder: this run's own.
  platform::SetProgramFolder(std::string(pattern) + "/");
  const std::string bench = std::string(pattern) + "/bench";
  setenv("QSHUB_BENCH", bench.c_str(), 1);

  CIcTypeIni profile("/nonexistent/");
  UseProfile(profile);

  CFlashInfo_USB device;
  const std::vector<uint8_t> image = Image();
  if (!PrepareDevice(device, image)) return 1;

  SummingClock clock;
  platform::SetClock(&clock);

  const uint32_t blocks = (kImageSize + kBlockSize - 1) / kBlockSize;
  const uint32_t transfers = 2 * blocks + 2 + 1;
  // Hub k meets the k hubs before it in both searches after its resets.
  const uint32_t otherHubs = 2 * (kHubs * (kHubs - 1) / 2);
  const double floorMs =
      kHubs * (transfers * kTransferWaitMs + 2.0 * kWaitTimeMs) + otherHubs * kOtherHubWaitMs;
  std::printf("%d hubs, image %u KiB, block %u bytes\n", kHubs, kImageSize / 1024, kBlockSize);
  std::printf(
      "per hub: %u flash transfers x %u ms + 2 resets x %u ms; %u other-hub waits x %u ms\n",
      transfers, kTransferWaitMs, kWaitTimeMs, otherHubs, kOtherHubWaitMs);
  std::printf("floor of the mandated waits: %.0f ms\n\n", floorMs);
  std::printf("%4s %12s %10s %10s %11s %10s %10s %13s\n", "run", "waits asked", "slept ms",
              "wall ms", "above floor", "share", "work share", "peak RSS KiB");

  int failures = 0;
  for (int i = 0; i < runs; ++i) {
    if (!MakeBench(bench, kHubs)) return 1;
    clock.Reset();
    const auto start = std::chrono::steady_clock::now();
    const int result = device.UpdateHubs(kHubs);
    const auto end = std::chrono::steady_clock::now();
    const double wallMs = std::chrono::duration<double, std::milli>(end - start).count();
    const bool updated = result == 1 && g_dwErrorCode == 0 && AllHubsRun(bench, image, kHubs);
    const bool floorHeld = static_cast<double>(clock.AskedMs()) == floorMs;
    failures += updated && floorHeld ? 0 : 1;
    std::printf("%4d %12llu %10.0f %10.0f %11.0f %9.2f%% %9.2f%% %13ld%s%s\n", i + 1,
                static_cast<unsigned long long>(clock.AskedMs()), clock.SleptMs(), wallMs,
                wallMs - floorMs, 100.0 * (wallMs - floorMs) / floorMs,
                100.0 * (wallMs - clock.SleptMs()) / floorMs, PeakRssKiB(),
                updated ? "" : "  (update failed)", floorHeld ? "" : "  (waits differ from floor)");
  }
  std::printf(
      "\nlimit: share under 2%%; the work share is the share on a machine that wakes\n"
      "waiting threads on time\n");
  platform::SetClock(nullptr);
  device.UnloadHubLibrary();
  g_pIcTypeIni = nullptr;
  fs::remove_all(pattern);
  return failures == 0 ? 0 : 1;
}
