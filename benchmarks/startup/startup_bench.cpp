// Wall time and peak memory of console commands that find no device, side by
// side with a process that does nothing (`true`) and with the floor of a C++
// program (a "hello" linked as ambrevo is, startup_cxx_floor), as on a line
// station between two units: ambrevo runs from a fresh program folder (with its
// dialog module, which a console command must not load), once with a stand-in
// library that finds no hub and once with the real QsHubLib.so looking for hubs
// over USB on a machine that has none. The runs of all commands take turns, so
// that the machine's load falls on each alike; the ratios are of medians.
//
//   startup_bench [runs]      prints median and worst wall time, the ratios to
//                             `true` and to the C++ floor, peak RSS; exit
//                             status 1 when a limit is broken (with the real
//                             library: -h within 2 x and -r within 3 x the wall
//                             time of `true`, -h within 1.15 x the C++ floor,
//                             -h under 8 MiB)
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Sample {
  double wallMs;
  long maxRssKiB;
};

Sample RunOnce(const std::string& program, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    const int devNull = open("/dev/null", O_WRONLY);
    dup2(devNull, STDOUT_FILENO);
    dup2(devNull, STDERR_FILENO);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  const auto end = std::chrono::steady_clock::now();
  return {std::chrono::duration<double, std::milli>(end - start).count(), usage.ru_maxrss};
}

struct Command {
  const char* name;
  std::string program;  // empty: ambrevo of the setup's folder
  std::vector<std::string> args;
};

struct Figures {
  double medianMs;
  double worstMs;
  long peakKiB;
};

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

std::string TrueProgram() {
  for (const char* candidate : {"/usr/bin/true", "/bin/true"}) {
    if (access(candidate, X_OK) == 0) return candidate;
  }
  return "/bin/true";
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 50;
  const fs::path bin = AMBREVO_BIN_DIR;
  // The program folders sit in the build tree, on the checkout's own file system, as a
  // station's folder does: where /tmp is a tmpfs, the trace log's creation there costs far
  // less than on a disk.
  std::string pattern = (bin.parent_path() / "ambrevo-startup-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) return 1;
  const fs::path root = pattern;
  struct Setup {
    const char* label;
    const char* library;
    bool judged;  // the limits hold for this setup
  };
  const Setup setups[] = {{"stand-in library", "fixture_hublib.so", false},
                          {"QsHubLib.so over USB", "QsHubLib.so", true}};
  const std::vector<Command> commands = {
      {"true", TrueProgram(), {}},
      {"C++ floor (hello)", (bin / "startup_cxx_floor").string(), {}},
      {"-w fw.bin (no hub)", "", {"-w", "fw.bin"}},
      {"-r out.bin (no hub)", "", {"-r", "out.bin"}},
      {"-i x", "", {"-i", "x"}},
      {"-h", "", {"-h"}},
  };
  constexpr size_t kTrue = 0, kFloor = 1, kRead = 3, kUsage = 5;
  constexpr double kUsageFactor = 2, kReadFactor = 3, kUsageFloorFactor = 1.15;
  constexpr long kUsageRssLimitKiB = 8 * 1024;

  bool withinLimits = true;
  for (const Setup& setup : setups) {
    const fs::path folder = root / setup.library;
    fs::create_directories(folder);
    fs::copy_file(bin / "ambrevo", folder / "ambrevo");
    fs::copy_file(bin / "AmbrevoDialog.so", folder / "AmbrevoDialog.so");
    fs::copy_file(bin / setup.library, folder / "QsHubLib.so");
    const std::string ambrevo = (folder / "ambrevo").string();
    std::vector<std::vector<double>> wall(commands.size());
    std::vector<long> peak(commands.size(), 0);
    for (const Command& command : commands) {  // warm the page cache
      RunOnce(command.program.empty() ? ambrevo : command.program, command.args);
    }
    for (int i = 0; i < runs; ++i) {
      for (size_t c = 0; c < commands.size(); ++c) {
        const Command& command = commands[c];
        const Sample s = RunOnce(command.program.empty() ? ambrevo : command.program, command.args);
        wall[c].push_back(s.wallMs);
        peak[c] = std::max(peak[c], s.maxRssKiB);
      }
    }
    std::printf("%s\n%-22s %10s %10s %10s %10s %12s\n", setup.label, "command", "median ms",
                "worst ms", "x true", "x floor", "peak RSS KiB");
    std::vector<Figures> figures;
    for (size_t c = 0; c < commands.size(); ++c) {
      figures.push_back(
          {Median(wall[c]), *std::max_element(wall[c].begin(), wall[c].end()), peak[c]});
    }
    for (size_t c = 0; c < commands.size(); ++c) {
      std::printf("%-22s %10.2f %10.2f %10.2f %10.2f %12ld\n", commands[c].name,
                  figures[c].medianMs, figures[c].worstMs,
                  figures[c].medianMs / figures[kTrue].medianMs,
                  figures[c].medianMs / figures[kFloor].medianMs, figures[c].peakKiB);
    }
    if (setup.judged) {
      const bool usageFast = figures[kUsage].medianMs <= kUsageFactor * figures[kTrue].medianMs;
      const bool readFast = figures[kRead].medianMs <= kReadFactor * figures[kTrue].medianMs;
      const bool usageNearFloor =
          figures[kUsage].medianMs <= kUsageFloorFactor * figures[kFloor].medianMs;
      const bool usageSmall = figures[kUsage].peakKiB <= kUsageRssLimitKiB;
      std::printf(
          "limits: -h within %.0f x true %s, -r within %.0f x true %s, -h within %.2f x the C++ "
          "floor %s, -h peak RSS up to %ld KiB %s\n",
          kUsageFactor, usageFast ? "ok" : "BROKEN", kReadFactor, readFast ? "ok" : "BROKEN",
          kUsageFloorFactor, usageNearFloor ? "ok" : "BROKEN", kUsageRssLimitKiB,
          usageSmall ? "ok" : "BROKEN");
      withinLimits = withinLimits && usageFast && readFast && usageNearFloor && usageSmall;
    }
    std::printf("\n");
  }
  fs::remove_all(root);
  return withinLimits ? 0 : 1;
}
