// Units per hour of a line station with 1, 4, 8, 32 and 64 slots, in real time on an
// emulated bench whose timings are short but not 0, with an operator who
// swaps each board a set handling time after it shows its verdict: halfway
// through that time the board is taken out, at its end another board, one
// with old firmware in its flash, is put in. Two ways of running the same
// fixture are set side by side:
//
// - batch: the gang update (Parallel Update=1) run again and again; the
//   operator swaps all the boards the handling time after the gang's verdict,
//   and the next gang starts when they are in;
// - continuous: the line station (Parallel Update=2), each slot starting its
//   board as soon as it is in, the operator swapping each board the handling
//   time after its own slot's verdict.
//
// Each is measured against the limit of a station whose slots never wait:
// N x 3600 / (one update + the handling time) units per hour, where one
// update is timed on a bench of one hub before the runs. Beside the ratio,
// each run shows its processor time per unit and its peaks of threads, open
// descriptors and resident memory. A run's time ends
// with the handling of its last unit, so that a station that never waits
// reaches the limit exactly. The operator acts on the verdicts from a thread
// of its own; the listener only tells it the time.
//
// Limits: continuous with 8 slots at least 0.95 of the limit, and the
// process's peak resident memory at most 64 MiB. The exit status is 0 when
// every unit passed, every unit reported passed held the image in its flash
// and ran it, and both limits held.
//
//   line_station_bench [--units-per-slot K] [--handling-ms H] [--image-kib S]
//                      [--wait-ms W] [--reset-absent-ms R] [--erase-ms E]
//                      [--slots 1,4,8,32,64]
//
// The defaults (5 units per slot, 2100 ms handling, a 64 KiB image, a Wait
// Time of 500 ms, a bench that keeps a reset hub away for 400 ms and erases
// in 300 ms) take about eight minutes; LINE_STATION_BENCH_UNITS sets the
// units per slot as well, for a longer run.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <queue>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "benchmarks/multi_hub_update/emulated_station.h"
#include "benchmarks/multi_hub_update/process_figures.h"
#include "config/ic_type_ini.h"
#include "devices/device_classes.h"
#include "devices/runs/gang_update.h"
#include "devices/runs/line_station.h"
#include "devices/runs/run_observer.h"
#include "devices/runs/slot_assignment.h"
#include "emulator/bench.h"
#include "hubaccess/notify.h"
#include "platform/files.h"

namespace fs = std::filesystem;
using namespace emulated_station;
using Clock = std::chrono::steady_clock;

namespace {

constexpr double kContinuousLimit = 0.95;
constexpr long kMemoryLimitKiB = 64 * 1024;
constexpr uint16_t kOldVersion = 0x0100;

struct Settings {
  std::vector<int> slots = {1, 4, 8, 32, 64};
  uint32_t unitsPerSlot = 5;
  // Not a multiple of the slots' watch poll: a person's hands do not keep in
  // step with it, and one that did would hide the wait for the next look.
  uint32_t handlingMs = 2100;
  uint32_t imageKiB = 64;
  uint32_t waitMs = 500;
  uint32_t resetAbsentMs = 400;
  uint32_t eraseMs = 300;
};

double MsBetween(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

// The operator at the fixture: works through a schedule of swaps on a thread
// of its own, so that nobody who tells it of a verdict waits for the swap.
// Before a board that was reported passed is taken out, it checks that the
// board's flash holds the file's image and that the board runs it.
class Operator {
 public:
  Operator(std::string benchDir, const std::vector<uint8_t>& file, const std::vector<uint8_t>& old,
           uint32_t handlingMs)
      : bench_(std::move(benchDir)),
        file_(file),
        old_(old),
        handling_(std::chrono::milliseconds(handlingMs)),
        thread_([this] { Work(); }) {}
  ~Operator() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      quit_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }

  // The board in bench hub `hub` showed its verdict at `at`.
  void Verdict(int hub, Clock::time_point at, bool passed) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      schedule_.push({at + handling_ / 2, hub, Action::kTakeOut, passed});
      schedule_.push({at + handling_, hub, Action::kPutIn, passed});
    }
    changed_.notify_all();
  }
  // Waits until every swap scheduled so far is done.
  void AwaitIdle() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return schedule_.empty() && !busy_; });
  }
  // When the last board was put into bench hub `hub`; none yet: the epoch.
  Clock::time_point PutInAt(int hub) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return hub < static_cast<int>(putIn_.size()) ? putIn_[static_cast<size_t>(hub)]
                                                 : Clock::time_point();
  }
  // Passed units whose board did not hold or run the image, and bench calls
  // that failed.
  int Faults() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return faults_;
  }

 private:
  enum class Action { kTakeOut, kPutIn };
  struct Step {
    Clock::time_point due;
    int hub;
    Action action;
    bool passed;
    bool operator>(const Step& other) const { return due > other.due; }
  };

  void Work() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      if (quit_) return;
      if (schedule_.empty()) {
        changed_.wait(lock);
        continue;
      }
      const Step next = schedule_.top();
      if (Clock::now() < next.due) {
        changed_.wait_until(lock, next.due);
        continue;
      }
      schedule_.pop();
      busy_ = true;
      lock.unlock();
      const bool done = Do(next);
      lock.lock();
      busy_ = false;
      if (!done) ++faults_;
      changed_.notify_all();
    }
  }

  bool Do(const Step& step) {
    std::string error;
    if (step.action == Action::kTakeOut) {
      bool held = true;
      if (step.passed) held = HoldsAndRunsTheFile(step.hub);
      if (!bench_.Plug(step.hub, false, &error)) return Failed(error);
      return held;
    }
    if (!bench_.LoadMedium(step.hub, qshub::emu::MediumKind::kFlash, old_, 0, &error) ||
        !bench_.Plug(step.hub, true, &error)) {
      return Failed(error);
    }
    const auto now = Clock::now();
    std::lock_guard<std::mutex> lock(mutex_);
    if (putIn_.size() <= static_cast<size_t>(step.hub)) putIn_.resize(step.hub + 1);
    putIn_[static_cast<size_t>(step.hub)] = now;
    return true;
  }

  bool HoldsAndRunsTheFile(int hub) {
    std::vector<uint8_t> flash;
    std::vector<qshub::emu::HubSnapshot> hubs;
    qshub::emu::BenchSettings settings;
    std::string error;
    if (!bench_.DumpMedium(hub, qshub::emu::MediumKind::kFlash, &flash, &error) ||
        !bench_.Snapshot(&hubs, &settings, &error)) {
      return Failed(error);
    }
    const bool holds =
        flash.size() >= file_.size() && std::equal(file_.begin(), file_.end(), flash.begin());
    const auto it = std::find_if(hubs.begin(), hubs.end(), [hub](const qshub::emu::HubSnapshot& h) {
      return h.config.number == hub;
    });
    const bool runs =
        it != hubs.end() && it->state.firmware == 1 && it->state.fw_version == kVersion;
    if (!holds || !runs) {
      std::fprintf(stderr, "hub %d reported passed but %s\n", hub,
                   holds ? "does not run the image" : "its flash does not hold the image");
    }
    return holds && runs;
  }

  static bool Failed(const std::string& error) {
    std::fprintf(stderr, "operator: %s\n", error.c_str());
    return false;
  }

  qshub::emu::Bench bench_;  // used on the operator's thread only
  const std::vector<uint8_t>& file_;
  const std::vector<uint8_t>& old_;
  const Clock::duration handling_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::priority_queue<Step, std::vector<Step>, std::greater<Step>> schedule_;  // under mutex_
  bool busy_ = false;                                                          // under mutex_
  bool quit_ = false;                                                          // under mutex_
  int faults_ = 0;                                                             // under mutex_
  std::vector<Clock::time_point> putIn_;                                       // under mutex_
  std::thread thread_;
};

struct Outcome {
  uint64_t passed = 0;
  uint64_t failed = 0;
  double elapsedMs = 0;     // from the start to the end of the last unit's handling
  double meanUpdateMs = 0;  // a unit's own time, from its start to its verdict
  // Continuous: from a board put in to its unit's start, over the boards put
  // in during the run; negative when there were none.
  double meanStartMs = -1;
  int faults = 0;  // the operator's
};

// A fresh bench of `hubs` boards with old firmware, the place of one run.
bool FreshBench(const std::string& dir, int hubs, const Settings& settings,
                const std::vector<uint8_t>& old) {
  if (!MakeBench(dir, hubs, settings.imageKiB * 1024)) return false;
  qshub::emu::Bench bench(dir);
  std::string error;
  bool made = bench.SetEntry(-1, "ResetAbsentMs", std::to_string(settings.resetAbsentMs), &error) &&
              bench.SetEntry(-1, "EraseMs", std::to_string(settings.eraseMs), &error);
  for (int n = 0; made && n < hubs; ++n) {
    made = bench.LoadMedium(n, qshub::emu::MediumKind::kFlash, old, 0, &error) &&
           bench.Plug(n, false, &error) && bench.Plug(n, true, &error);
  }
  if (!made) std::fprintf(stderr, "%s\n", error.c_str());
  return made;
}

// One gang of one board, timed: what one update takes when nothing else runs.
double OneUpdateMs(CFlashInfo_USB& device, const std::string& dir, const Settings& settings,
                   const std::vector<uint8_t>& old) {
  setenv("QSHUB_BENCH", dir.c_str(), 1);
  if (!FreshBench(dir, 1, settings, old)) return 0;
  GangUpdate gang(device);
  const auto start = Clock::now();
  const int result = gang.Run(1);
  const double ms = MsBetween(start, Clock::now());
  return result == 1 && g_dwErrorCode == 0 ? ms : 0;
}

Outcome RunBatch(CFlashInfo_USB& device, const std::string& dir, int slots,
                 const Settings& settings, const std::vector<uint8_t>& file,
                 const std::vector<uint8_t>& old) {
  Outcome outcome;
  setenv("QSHUB_BENCH", dir.c_str(), 1);
  if (!FreshBench(dir, slots, settings, old)) {
    outcome.faults = 1;
    return outcome;
  }
  Operator hands(dir, file, old, settings.handlingMs);
  double updateMs = 0;
  const auto start = Clock::now();
  auto lastVerdict = start;
  for (uint32_t round = 0; round < settings.unitsPerSlot; ++round) {
    hands.AwaitIdle();
    GangUpdate gang(device);
    const auto begun = Clock::now();
    gang.Run(static_cast<uint32_t>(slots));
    lastVerdict = Clock::now();
    updateMs += MsBetween(begun, lastVerdict);
    const std::vector<GangHub> hubs = gang.Hubs();
    for (int hub = 0; hub < slots; ++hub) {
      const bool passed = hub < static_cast<int>(hubs.size()) && !GangHubFailed(hubs[hub]);
      ++(passed ? outcome.passed : outcome.failed);
      hands.Verdict(hub, lastVerdict, passed);
    }
  }
  hands.AwaitIdle();
  g_dwErrorCode = 0;
  outcome.elapsedMs = MsBetween(start, lastVerdict) + settings.handlingMs;
  outcome.meanUpdateMs = updateMs / settings.unitsPerSlot;
  outcome.faults = hands.Faults();
  return outcome;
}

Outcome RunContinuous(CFlashInfo_USB& device, const std::string& dir, int slots,
                      const Settings& settings, const std::vector<uint8_t>& file,
                      const std::vector<uint8_t>& old) {
  Outcome outcome;
  setenv("QSHUB_BENCH", dir.c_str(), 1);
  if (!FreshBench(dir, slots, settings, old)) {
    outcome.faults = 1;
    return outcome;
  }
  Operator hands(dir, file, old, settings.handlingMs);
  std::vector<std::string> present;
  for (int n = 0; n < slots; ++n) present.push_back("2-" + std::to_string(n + 1));
  LineStation station(device, AssignSlots({}, present, static_cast<size_t>(slots)).slots);

  // Written by each slot's own thread only, read once the run has ended.
  struct SlotTimes {
    uint64_t unitSeen = 0;
    uint64_t verdictSeen = 0;
    Clock::time_point begun;
    double startMs = 0;
    uint64_t starts = 0;
    double updateMs = 0;
    Clock::time_point lastVerdict;
  };
  std::vector<SlotTimes> times(static_cast<size_t>(slots));
  RunObserverFunctions observer;
  observer.onSlot = [&](size_t slot, const StationSlot& view) {
    SlotTimes& mine = times[slot];
    const auto now = Clock::now();
    if (view.phase == SlotPhase::kUpdating && view.units != mine.unitSeen) {
      mine.unitSeen = view.units;
      mine.begun = now;
      const auto in = hands.PutInAt(static_cast<int>(slot));
      if (in != Clock::time_point()) {
        mine.startMs += MsBetween(in, now);
        ++mine.starts;
      }
    } else if ((view.phase == SlotPhase::kPassed || view.phase == SlotPhase::kFailed ||
                view.phase == SlotPhase::kAlreadyCurrent) &&
               view.units != mine.verdictSeen) {
      mine.verdictSeen = view.units;
      mine.updateMs += MsBetween(mine.begun, now);
      mine.lastVerdict = now;
      hands.Verdict(static_cast<int>(slot), now, view.phase == SlotPhase::kPassed);
    }
  };
  station.SetObserver(&observer);
  const auto start = Clock::now();
  station.Run(static_cast<uint64_t>(slots) * settings.unitsPerSlot);
  hands.AwaitIdle();
  g_dwErrorCode = 0;
  const UnitCounts totals = station.Summary().counts;
  outcome.passed = totals.passed;
  outcome.failed = totals.failed;
  auto lastVerdict = start;
  double updateMs = 0;
  double startMs = 0;
  uint64_t starts = 0;
  for (const SlotTimes& slot : times) {
    lastVerdict = std::max(lastVerdict, slot.lastVerdict);
    updateMs += slot.updateMs;
    startMs += slot.startMs;
    starts += slot.starts;
  }
  if (starts != 0) outcome.meanStartMs = startMs / static_cast<double>(starts);
  outcome.elapsedMs = MsBetween(start, lastVerdict) + settings.handlingMs;
  const uint64_t units = totals.passed + totals.failed;
  outcome.meanUpdateMs = units == 0 ? 0 : updateMs / static_cast<double>(units);
  outcome.faults = hands.Faults();
  return outcome;
}

bool ParseArgs(int argc, char** argv, Settings* settings) {
  if (const char* units = std::getenv("LINE_STATION_BENCH_UNITS")) {
    settings->unitsPerSlot = static_cast<uint32_t>(std::max(1, std::atoi(units)));
  }
  struct Flag {
    const char* name;
    uint32_t* value;
    uint32_t least;
  };
  // The board is out for half the handling time: long enough for an idle
  // slot's watch (kSlotWatchPollMs) to see it gone.
  const Flag flags[] = {{"--units-per-slot", &settings->unitsPerSlot, 1},
                        {"--handling-ms", &settings->handlingMs, 2 * kSlotWatchPollMs},
                        {"--image-kib", &settings->imageKiB, 4},
                        {"--wait-ms", &settings->waitMs, 0},
                        {"--reset-absent-ms", &settings->resetAbsentMs, 0},
                        {"--erase-ms", &settings->eraseMs, 0}};
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--slots") == 0 && i + 1 < argc) {
      settings->slots.clear();
      for (const char* p = argv[++i]; *p != '\0';) {
        char* end = nullptr;
        const long n = std::strtol(p, &end, 10);
        if (end == p || n < 1 || n > 127 || (*end != ',' && *end != '\0')) {
          std::fprintf(stderr, "--slots takes a list such as 1,4,8 (1 to 127 each)\n");
          return false;
        }
        settings->slots.push_back(static_cast<int>(n));
        p = *end == ',' ? end + 1 : end;
      }
      continue;
    }
    const Flag* flag = std::find_if(std::begin(flags), std::end(flags), [&](const Flag& f) {
      return std::strcmp(f.name, argv[i]) == 0;
    });
    if (flag == std::end(flags) || i + 1 == argc) {
      std::fprintf(stderr,
                   "usage: line_station_bench [--units-per-slot K] [--handling-ms H] "
                   "[--image-kib S] [--wait-ms W] [--reset-absent-ms R] [--erase-ms E] "
                   "[--slots 1,4,8,32,64]\n");
      return false;
    }
    const long value = std::atol(argv[++i]);
    if (value < static_cast<long>(flag->least)) {
      std::fprintf(stderr, "%s is at least %u\n", flag->name, flag->least);
      return false;
    }
    *flag->value = static_cast<uint32_t>(value);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Settings settings;
  if (!ParseArgs(argc, argv, &settings)) return 2;
  char pattern[] = "/tmp/ambrevo-line-station-bench-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return 1;
  // The updates write their production record into the program folder: this run's own.
  platform::SetProgramFolder(std::string(pattern) + "/");

  const uint32_t imageSize = settings.imageKiB * 1024;
  CIcTypeIni profile("/nonexistent/");
  UseProfile(profile, settings.waitMs);
  CFlashInfo_USB device;
  const std::vector<uint8_t> file = Image(imageSize, kVersion);
  const std::vector<uint8_t> old = Image(imageSize, kOldVersion);
  if (!PrepareDevice(device, file)) return 1;

  std::printf(
      "line station, real time: image %u KiB, block %u bytes, Wait Time %u ms; bench: reset "
      "absence %u ms, erase %u ms\n",
      settings.imageKiB, kBlockSize, settings.waitMs, settings.resetAbsentMs, settings.eraseMs);
  std::printf(
      "operator: handling %u ms after each verdict (board out at %u ms, the next one in at %u "
      "ms); %u units per slot\n",
      settings.handlingMs, settings.handlingMs / 2, settings.handlingMs, settings.unitsPerSlot);
  const double oneUpdateMs = OneUpdateMs(device, std::string(pattern) + "/one", settings, old);
  if (oneUpdateMs <= 0) {
    std::fprintf(stderr, "the update of one hub failed\n");
    return 1;
  }
  std::printf("one update alone: %.0f ms\n", oneUpdateMs);
  std::printf(
      "unit ms: a unit's update, from its start to its verdict; start ms: from a board put in to "
      "its slot's start\n(continuous); units/h over the run until the last unit's handling "
      "ended\n\n");
  std::printf("%5s %-10s %6s %6s %8s %8s %9s %9s %7s %12s %8s %12s %13s\n", "slots", "mode",
              "units", "failed", "unit ms", "start ms", "units/h", "limit/h", "ratio",
              "CPU ms/unit", "threads", "descriptors", "peak RSS KiB");

  int failures = 0;
  double continuous8 = -1;  // the limit is judged when 8 slots ran
  std::vector<std::pair<int, double>> continuousRatios;
  for (int slots : settings.slots) {
    const double limit = slots * 3600.0 * 1000.0 / (oneUpdateMs + settings.handlingMs);
    for (const bool continuous : {false, true}) {
      const std::string dir =
          std::string(pattern) + "/bench" + std::to_string(slots) + (continuous ? "c" : "b");
      ProcessSampler sampler;
      const Outcome outcome = continuous ? RunContinuous(device, dir, slots, settings, file, old)
                                         : RunBatch(device, dir, slots, settings, file, old);
      const ProcessPeaks peaks = sampler.Stop();
      const uint64_t units = outcome.passed + outcome.failed;
      const double perHour = outcome.elapsedMs > 0
                                 ? static_cast<double>(units) * 3600.0 * 1000.0 / outcome.elapsedMs
                                 : 0;
      const double ratio = perHour / limit;
      const bool good = outcome.failed == 0 && outcome.faults == 0 &&
                        units == static_cast<uint64_t>(slots) * settings.unitsPerSlot;
      failures += good ? 0 : 1;
      if (continuous && slots == 8) continuous8 = ratio;
      if (continuous) continuousRatios.emplace_back(slots, ratio);
      const std::string startMs =
          outcome.meanStartMs < 0 ? "-" : std::to_string(std::lround(outcome.meanStartMs));
      std::printf("%5d %-10s %6llu %6llu %8.0f %8s %9.1f %9.1f %7.3f %12.1f %8ld %12ld %13ld%s\n",
                  slots, continuous ? "continuous" : "batch",
                  static_cast<unsigned long long>(units),
                  static_cast<unsigned long long>(outcome.failed), outcome.meanUpdateMs,
                  startMs.c_str(), perHour, limit, ratio,
                  units > 0 ? peaks.cpuMs / static_cast<double>(units) : 0.0, peaks.threads,
                  peaks.descriptors, peaks.rssKiB, good ? "" : "  (units failed or went wrong)");
      fs::remove_all(dir);
      std::fflush(stdout);
    }
  }
  const long peak = PeakRssKiB();
  std::printf("\ncontinuous, share of the limit:");
  for (const auto& [slots, ratio] : continuousRatios) std::printf("  %d slots %.3f", slots, ratio);
  std::printf("\n");
  const bool rateHeld = continuous8 < 0 || continuous8 >= kContinuousLimit;
  const bool memoryHeld = peak <= kMemoryLimitKiB;
  std::printf(
      "8 slots continuous: %.3f of the limit (at least %.2f)%s; peak RSS %ld KiB (limit %ld)%s\n",
      continuous8, kContinuousLimit, rateHeld ? "" : "  NOT MET", peak, kMemoryLimitKiB,
      memoryHeld ? "" : "  EXCEEDED");
  device.UnloadHubLibrary();
  g_pIcTypeIni = nullptr;
  fs::remove_all(pattern);
  return failures == 0 && rateHeld && memoryHeld ? 0 : 1;
}
