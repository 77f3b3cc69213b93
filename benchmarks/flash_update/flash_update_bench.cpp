// Wall time and peak memory of a full "ambrevo -w" of a 512 KiB image on an
// emulated hub whose timings are all 0, against the floor that the mandated
// waits set: 128 ms after every flash transfer (the read of the old flash for
// its tag pairs, each block written and read back, the tag cleared and
// written, the erase) and one "Wait Time" per reset
// (into ROM code, and after the update). Whatever lies above the floor is the
// tool's own share, with the library's and the bench's.
//
//   flash_update_bench [runs]   exit status 1 when an update fails or a run
//                               breaks the memory limit
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kImageSize = 512 * 1024;
constexpr uint32_t kBlockSize = 4096;
constexpr uint32_t kWaitTimeMs = 10;
constexpr uint32_t kTransferWaitMs = 128;
// The tool holds the image, its read-back and one working copy at most.
constexpr long kRssLimitKiB = 3 * kImageSize / 1024 + 16 * 1024;

struct Outcome {
  int status = -1;
  double wallMs = 0;
  long maxRssKiB = 0;
};

Outcome Run(const std::string& program, const std::vector<std::string>& args,
            const std::string& folder, const std::string& bench) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const std::string benchEnv = "QSHUB_BENCH=" + bench;
  char* envp[] = {const_cast<char*>("PATH=/usr/bin:/bin"), const_cast<char*>(benchEnv.c_str()),
                  nullptr};
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    const int devNull = open("/dev/null", O_WRONLY);
    dup2(devNull, STDOUT_FILENO);
    dup2(devNull, STDERR_FILENO);
    if (chdir(folder.c_str()) != 0) _exit(126);
    execve(program.c_str(), argv.data(), envp);
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  const auto end = std::chrono::steady_clock::now();
  Outcome outcome;
  outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  outcome.wallMs = std::chrono::duration<double, std::milli>(end - start).count();
  outcome.maxRssKiB = usage.ru_maxrss;
  return outcome;
}

bool Emu(const fs::path& bin, const std::vector<std::string>& args) {
  return Run((bin / "qshub-emu").string(), args, "/", "").status == 0;
}

std::vector<char> ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1;
  const fs::path bin = AMBREVO_BIN_DIR;
  char pattern[] = "/tmp/ambrevo-flash-bench-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return 1;
  const fs::path folder = pattern;
  const fs::path bench = folder / "bench";
  fs::copy_file(bin / "ambrevo", folder / "ambrevo");
  fs::copy_file(bin / "QsHubLib.so", folder / "QsHubLib.so");
  std::ofstream(folder / "Flash.ini")
      << "[Ambrevo Config]\r\nProject Type=FLASH\r\nBus Type=USB\r\nIc Name=VEK8640\r\n"
      << "Wait Time=" << kWaitTimeMs << "\r\n[Vendor Info M1]\r\nFlash BlockSize=" << kBlockSize
      << "\r\n";

  std::vector<char> image(kImageSize);
  for (uint32_t i = 0; i < kImageSize; ++i) image[i] = static_cast<char>(i * 31 + (i >> 8));
  for (uint32_t at = 0; at < kImageSize; at += 256) image[at] = 0x11;
  image[kImageSize - 256] = 0x55;
  image[kImageSize - 255] = static_cast<char>(0xAA);
  std::ofstream(folder / "fw.bin", std::ios::binary).write(image.data(), kImageSize);

  const uint32_t blocks = (kImageSize + kBlockSize - 1) / kBlockSize;
  const uint32_t transfers = 1 + 2 * blocks + 2 + 1;
  const double floorMs = transfers * kTransferWaitMs + 2.0 * kWaitTimeMs;
  std::printf("image %u KiB, block %u bytes: %u flash transfers x %u ms + 2 resets x %u ms\n",
              kImageSize / 1024, kBlockSize, transfers, kTransferWaitMs, kWaitTimeMs);
  std::printf("floor of the mandated waits: %.0f ms\n\n", floorMs);
  std::printf("%4s %12s %12s %10s %14s\n", "run", "wall ms", "above floor", "share",
              "peak RSS KiB");

  int failures = 0;
  for (int i = 0; i < runs; ++i) {
    fs::remove_all(bench);
    if (!Emu(bin, {"init", bench.string(), "--fast", "--force"}) ||
        !Emu(bin, {"set", bench.string(), "0", "CodeSize", std::to_string(kImageSize)})) {
      std::fprintf(stderr, "cannot create the bench\n");
      return 1;
    }
    const Outcome o =
        Run((folder / "ambrevo").string(), {"-w", "fw.bin"}, folder.string(), bench.string());
    const fs::path dump = folder / "dump.bin";
    Emu(bin, {"dump", bench.string(), "0", "flash", dump.string()});
    std::vector<char> flash = ReadAll(dump);
    flash.resize(std::min<size_t>(flash.size(), kImageSize));
    const bool written = o.status == 0 && flash == image;
    const bool small = o.maxRssKiB < kRssLimitKiB;
    failures += written && small ? 0 : 1;
    std::printf("%4d %12.0f %12.0f %9.2f%% %14ld%s%s\n", i + 1, o.wallMs, o.wallMs - floorMs,
                100.0 * (o.wallMs - floorMs) / floorMs, o.maxRssKiB,
                written ? "" : "  (update failed)", small ? "" : "  (over the memory limit)");
  }
  std::printf("\nlimits: share under 2%%, peak RSS under %ld KiB (3 x image + 16 MiB)\n",
              kRssLimitKiB);
  fs::remove_all(folder);
  return failures == 0 ? 0 : 1;
}
