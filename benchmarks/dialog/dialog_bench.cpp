// Dialog mode as a station starts it: ambrevo without options on Qt's
// offscreen platform, in a fresh program folder with the library, a profile,
// the firmware file and a one-hub emulated bench. For each run: the time from
// the start of the process to the window being shown and to the worker's
// "device ready" (1041), both read from the trace log's ticks, the whole run,
// and the peak resident memory of the process.
//
//   dialog_bench [runs]     prints median and worst; exit status 1 when a
//                           limit is broken (window shown within 300 ms,
//                           peak RSS under 80 MiB)
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr double kShownLimitMs = 300;
constexpr long kRssLimitKiB = 80 * 1024;
constexpr uint32_t kCodeSize = 0x10000;
constexpr const char* kSerial = "123456789ABC";

uint32_t MonotonicMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000u +
                               static_cast<uint64_t>(ts.tv_nsec) / 1000000u);
}

struct Sample {
  double shownMs = -1;
  double readyMs = -1;
  double wallMs = 0;
  long maxRssKiB = 0;
  int exitStatus = -1;
};

int Run(const std::string& program, const std::vector<std::string>& args,
        const std::vector<std::string>& env, uint32_t* startMs, long* maxRssKiB) {
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  *startMs = MonotonicMs();
  const pid_t pid = fork();
  if (pid == 0) {
    const int devNull = open("/dev/null", O_WRONLY);
    dup2(devNull, STDOUT_FILENO);
    dup2(devNull, STDERR_FILENO);
    execve(program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  *maxRssKiB = usage.ru_maxrss;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The tick of the START line of `scope` in the UTF-16LE trace log, or -1.
long long StartTick(const std::string& log, const std::string& scope) {
  const std::string key = "):" + scope + ":> START";
  const size_t at = log.find(key);
  if (at == std::string::npos) return -1;
  const size_t dash = log.rfind('-', at);
  if (dash == std::string::npos) return -1;
  return std::atoll(log.c_str() + dash + 1);
}

std::string ReadTraceLog(const fs::path& folder) {
  std::string text;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().extension() != ".log") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The lines are ASCII: dropping the high bytes of UTF-16LE gives them back.
    for (char c : bytes) {
      if (c != '\0') text += c;
    }
    in.close();
    fs::remove(entry.path());
  }
  return text;
}

double Since(uint32_t startMs, long long tick) {
  if (tick < 0) return -1;
  return static_cast<double>(static_cast<int32_t>(static_cast<uint32_t>(tick) - startMs));
}

void WriteFile(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const fs::path bin = AMBREVO_BIN_DIR;
  char pattern[] = "/tmp/ambrevo-dialog-bench-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return 1;
  const fs::path folder = pattern;
  fs::copy_file(bin / "ambrevo", folder / "ambrevo");
  fs::copy_file(bin / "AmbrevoDialog.so", folder / "AmbrevoDialog.so");
  fs::copy_file(bin / "QsHubLib.so", folder / "QsHubLib.so");
  // The version at 2..3 of the vendor block and the serial in its string
  // area, where the bench hub is told to report them below.
  WriteFile(folder / "Flash.ini",
            "[Ambrevo Config]\r\nProject Type=FLASH\r\nBus Type=USB\r\nWait Time=1\r\n"
            "[Vendor Info M1]\r\nFlash CodeSize=0x10000\r\nFWVER Addr=2\r\nConfig Addr=8\r\n"
            "Config DataMode=1\r\nUSBSTR Addr=9\r\nHUB Count=1\r\n");
  std::string image(kCodeSize, '\0');
  for (uint32_t i = 0; i < kCodeSize; ++i) image[i] = static_cast<char>(i * 31 + (i >> 8));
  for (uint32_t at = 0; at < kCodeSize; at += 256) image[at] = 0x11;
  const uint32_t block = kCodeSize - 256;
  image[block] = 0x55;
  image[block + 1] = static_cast<char>(0xAA);
  image[block + 2] = 0x03;
  image[block + 3] = 0x01;
  image[block + 8] = static_cast<char>(0x80);
  const std::string area = std::string("\x04\x03Mf\x04\x03Pr\x0E\x03", 10) + kSerial + '\0';
  image.replace(block + 9, area.size(), area);
  WriteFile(folder / "fw.bin", image);
  const std::string emu = (bin / "qshub-emu").string();
  const std::string benchDir = (folder / "bench").string();
  const std::vector<std::string> env = {"PATH=/usr/bin:/bin", "QT_QPA_PLATFORM=offscreen",
                                        "QSHUB_BENCH=" + benchDir};

  std::vector<Sample> samples;
  for (int i = 0; i < runs; ++i) {
    uint32_t ignored = 0;
    long ignoredRss = 0;
    // A fresh bench each time, so that every run really updates the hub.
    Run(emu, {"init", benchDir, "--fast", "--force"}, env, &ignored, &ignoredRss);
    Run(emu, {"set", benchDir, "0", "FwVersionAddr", "0xFF02"}, env, &ignored, &ignoredRss);
    Run(emu, {"set", benchDir, "0", "Serial", kSerial}, env, &ignored, &ignoredRss);
    Run(emu, {"unplug", benchDir, "0"}, env, &ignored, &ignoredRss);
    Run(emu, {"plug", benchDir, "0"}, env, &ignored, &ignoredRss);
    WriteFile(folder / "config.ini", "[Ambrevo Log]\r\nLogCategory=1\r\n");
    Sample s;
    uint32_t start = 0;
    s.exitStatus = Run((folder / "ambrevo").string(), {}, env, &start, &s.maxRssKiB);
    s.wallMs = static_cast<double>(static_cast<int32_t>(MonotonicMs() - start));
    const std::string log = ReadTraceLog(folder);
    s.shownMs = Since(start, StartTick(log, "CPatchPkgDlg::OnShowWindow"));
    s.readyMs = Since(start, StartTick(log, "CPatchPkgDlg::OnDeviceOpened"));
    samples.push_back(s);
  }
  fs::remove_all(folder);

  std::vector<double> shown, ready, wall;
  long peak = 0;
  int failures = 0;
  for (const Sample& s : samples) {
    shown.push_back(s.shownMs);
    ready.push_back(s.readyMs);
    wall.push_back(s.wallMs);
    peak = std::max(peak, s.maxRssKiB);
    if (s.exitStatus != 0) ++failures;
  }
  const double worstShown = *std::max_element(shown.begin(), shown.end());
  std::printf("dialog mode, one hub, offscreen, %d runs (%d ended with a nonzero status)\n", runs,
              failures);
  std::printf("%-28s %10s %10s\n", "", "median", "worst");
  std::printf("%-28s %10.1f %10.1f\n", "window shown (ms)", Median(shown), worstShown);
  std::printf("%-28s %10.1f %10.1f\n", "device ready, 1041 (ms)", Median(ready),
              *std::max_element(ready.begin(), ready.end()));
  std::printf("%-28s %10.1f %10.1f\n", "whole run (ms)", Median(wall),
              *std::max_element(wall.begin(), wall.end()));
  std::printf("%-28s %10ld KiB (limit %ld KiB)\n", "peak RSS", peak, kRssLimitKiB);
  const bool within = worstShown >= 0 && worstShown <= kShownLimitMs && peak < kRssLimitKiB;
  std::printf("%s\n", within ? "within limits" : "LIMIT BROKEN");
  return within ? 0 : 1;
}
