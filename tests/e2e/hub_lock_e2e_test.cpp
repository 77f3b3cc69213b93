// One hub, one process: a second firmware update started while the first one holds the hub
// fails at once, says that the hub is busy (not missing) and changes nothing; the first update
// finishes as if alone.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "tests/e2e/bench_fixture.h"
#include "tests/support/firmware_image.h"

using bench_e2e::Bytes;
using bench_e2e::ChipProfile;
using bench_e2e::EmulatedBench;
using bench_e2e::ExitStatusOf;
using bench_e2e::LastErrorLine;
using bench_e2e::Running;
using testing_support::FirmwareImage;
using testing_support::ProgramFolder;
using testing_support::ProgramResult;

namespace {

std::string BenchDir(const EmulatedBench& bench) {
  return bench.Environment().substr(std::string("QSHUB_BENCH=").size());
}

// Whether some process holds a hub lock in the bench folder now.
bool AHubIsLocked(const std::string& dir) {
  bool locked = false;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      if (name.rfind("ambrevo-hub-", 0) != 0) continue;
      const int fd = open((dir + "/" + name).c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) continue;
      if (flock(fd, LOCK_EX | LOCK_NB) != 0) locked = true;
      close(fd);
    }
    closedir(d);
  }
  return locked;
}

}  // namespace

TEST(HubLockE2E, ASecondUpdateOfTheSameHubFailsAtOnceAndChangesNothing) {
  ProgramFolder first;
  EmulatedBench bench(first);
  bench.Set("0", "CodeSize", "0x2000");
  // A slow erase keeps the first run on the hub while the second one starts.
  bench.Set("bench", "EraseMs", "2500");
  const std::string profile = ChipProfile("FLASH", "USB", "Flash BlockSize=4096\r\n");
  const Bytes image = FirmwareImage(0x2000, 0x0234, 0x1F00);
  first.WriteText("Flash.ini", profile);
  first.folder().WriteBytes("fw.bin", image);
  ProgramFolder second;
  second.InstallHubLibrary();
  second.WriteText("Flash.ini", profile);
  second.folder().WriteBytes("fw.bin", FirmwareImage(0x2000, 0x0999, 0x1F00));

  ProgramResult a;
  std::thread running([&] { a = first.Run({"-w", "fw.bin"}, {bench.Environment()}); });
  // Bounded wait for the first run to take the hub; a run that never does fails below.
  for (int i = 0; i < 1000 && !AHubIsLocked(BenchDir(bench)); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const ProgramResult b = second.Run({"-w", "fw.bin"}, {bench.Environment()});
  running.join();

  EXPECT_EQ(b.exitStatus, ExitStatusOf(41511)) << b.out << b.err;
  EXPECT_NE(b.out.find("is in use by another process"), std::string::npos) << b.out;
  EXPECT_EQ(LastErrorLine(b.err), "error 41511: Detect Device Fail! Please Insert HUB.") << b.err;
  EXPECT_EQ(a.exitStatus, 0) << a.out << a.err;
  const Bytes flash = bench.Dump("flash");
  EXPECT_EQ(Bytes(flash.begin(), flash.begin() + 0x2000), image);
  EXPECT_EQ(Running(bench), "firmware 0x0234");
}
