// Wall time and peak memory of one console command that finds no device:
// ambrevo runs from a fresh program folder, as on a line station between two
// units, once with a stand-in library that finds no hub and once with the real
// QsHubLib.so looking for hubs over USB on a machine that has none.
//
//   startup_bench [runs]      prints median and worst wall time, peak RSS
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

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 50;
  const fs::path bin = AMBREVO_BIN_DIR;
  char pattern[] = "/tmp/ambrevo-startup-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return 1;
  const fs::path root = pattern;
  struct Setup {
    const char* label;
    const char* library;
  };
  const Setup setups[] = {{"stand-in library", "fixture_hublib.so"},
                          {"QsHubLib.so over USB", "QsHubLib.so"}};

  struct Command {
    const char* name;
    std::vector<std::string> args;
  };
  const Command commands[] = {
      {"-w fw.bin (no hub)", {"-w", "fw.bin"}},
      {"-r out.bin (no hub)", {"-r", "out.bin"}},
      {"-i x", {"-i", "x"}},
      {"-h", {"-h"}},
  };
  for (const Setup& setup : setups) {
    const fs::path folder = root / setup.library;
    fs::create_directories(folder);
    fs::copy_file(bin / "ambrevo", folder / "ambrevo");
    fs::copy_file(bin / setup.library, folder / "QsHubLib.so");
    const std::string program = (folder / "ambrevo").string();
    std::printf("%s\n%-22s %10s %10s %12s\n", setup.label, "command", "median ms", "worst ms",
                "peak RSS KiB");
    for (const Command& command : commands) {
      std::vector<double> wall;
      long peak = 0;
      RunOnce(program, command.args);  // warm the page cache
      for (int i = 0; i < runs; ++i) {
        const Sample s = RunOnce(program, command.args);
        wall.push_back(s.wallMs);
        peak = std::max(peak, s.maxRssKiB);
      }
      std::sort(wall.begin(), wall.end());
      std::printf("%-22s %10.2f %10.2f %12ld\n", command.name, wall[wall.size() / 2], wall.back(),
                  peak);
    }
  }
  fs::remove_all(root);
  return 0;
}
