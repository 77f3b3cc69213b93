// One hub, one process: a second firmware update started while the first one holds the hub
// fails at once, says that the hub is busy (not missing) and changes nothing; the first update
// finishes as if alone.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "tests/e2e/bench_fixture.h"
#include "tests/e2e/live_run_fixture.h"
#include "tests/support/byte_compare.h"
#include "tests/support/firmware_image.h"

using bench_e2e::Bytes;
using bench_e2e::ChipProfile;
using bench_e2e::EmulatedBench;
using bench_e2e::LastErrorLine;
using bench_e2e::LiveRun;
using bench_e2e::Running;
using testing_support::FirmwareImage;
using testing_support::ProgramFolder;
using testing_support::ProgramResult;

namespace {

std::string BenchDir(const EmulatedBench& bench) {
  return bench.Environment().substr(std::string("QSHUB_BENCH=").size());
}

// Whether some process holds a lock on one of these files, read from /proc/locks so that
// looking never takes the lock itself (a probe that took a hub lock, however briefly, could
// make the run it watches fail as the second one).
bool AnyIsLocked(const std::vector<std::string>& files) {
  std::ifstream locks("/proc/locks");
  const std::string table((std::istreambuf_iterator<char>(locks)),
                          std::istreambuf_iterator<char>());
  for (const std::string& file : files) {
    struct stat st {};
    if (stat(file.c_str(), &st) != 0) continue;
    char id[64];
    std::snprintf(id, sizeof id, " %02x:%02x:%lu ", major(st.st_dev), minor(st.st_dev),
                  static_cast<unsigned long>(st.st_ino));
    if (table.find(id) != std::string::npos) return true;
  }
  return false;
}

bool AHubIsLocked(const std::string& dir) {
  std::vector<std::string> files;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      if (name.rfind("ambrevo-hub-", 0) == 0) files.push_back(dir + "/" + name);
    }
    closedir(d);
  }
  return AnyIsLocked(files);
}

bool Stopped(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  const std::string line((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const size_t name_end = line.rfind(')');
  return name_end != std::string::npos && line.compare(name_end + 1, 3, " T ") == 0;
}

// Stops `run` where it holds the hub but is not inside one of the bench's transactions, whose
// lock the second run would wait for behind the paused one. False when the run never gets
// there within 30 s.
bool PauseHoldingTheHub(LiveRun& run, const std::string& dir) {
  const uint32_t start = platform::TickMs();
  while (platform::TickMs() - start < 30000) {
    if (!AHubIsLocked(dir)) {
      platform::SleepMs(2);
      continue;
    }
    run.Signal(SIGSTOP);
    while (!Stopped(run.pid()) && platform::TickMs() - start < 30000) platform::SleepMs(1);
    if (AHubIsLocked(dir) && !AnyIsLocked({dir + "/bench.lock"})) return true;
    run.Signal(SIGCONT);
    platform::SleepMs(1);
  }
  return false;
}

}  // namespace

TEST(HubLockE2E, ASecondUpdateOfTheSameHubFailsAtOnceAndChangesNothing) {
  ProgramFolder first;
  EmulatedBench bench(first);
  bench.Set("0", "CodeSize", "0x2000");
  const std::string profile = ChipProfile("FLASH", "USB", "Flash BlockSize=4096\r\n");
  const Bytes image = FirmwareImage(0x2000, 0x0234, 0x1F00);
  first.WriteText("Flash.ini", profile);
  first.folder().WriteBytes("fw.bin", image);
  ProgramFolder second;
  second.InstallHubLibrary();
  second.WriteText("Flash.ini", profile);
  second.folder().WriteBytes("fw.bin", FirmwareImage(0x2000, 0x0999, 0x1F00));

  // The first run is paused while it holds the hub, so the second meets the lock however
  // slowly it starts. No slow erase is needed: the run holds the hub from its first open to its
  // last close, through the flow's pauses after every flash call.
  LiveRun running(first, {"-w", "fw.bin"}, {bench.Environment()});
  ASSERT_TRUE(PauseHoldingTheHub(running, BenchDir(bench))) << running.Output();
  const ProgramResult b = second.Run({"-w", "fw.bin"}, {bench.Environment()});
  running.Signal(SIGCONT);
  const ProgramResult a = running.Finish();

  EXPECT_EQ(b.exitStatus, 39) << b.out << b.err;
  EXPECT_NE(b.out.find("is in use by another process"), std::string::npos) << b.out;
  EXPECT_EQ(LastErrorLine(b.err), "error 41511: Detect Device Fail! Please Insert HUB.") << b.err;
  EXPECT_EQ(a.exitStatus, 0) << a.out << a.err;
  const Bytes flash = bench.Dump("flash");
  EXPECT_SAME_BYTES(Bytes(flash.begin(), flash.begin() + 0x2000), image);
  EXPECT_EQ(Running(bench), "firmware 0x0234");
}
