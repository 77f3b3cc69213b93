// The kernel tier's scenarios. They run in a QEMU guest under Debian's own kernel (run-tier.sh),
// as root, with udevd running the package's udev rule: the bench's hubs are served to the kernel
// over USB/IP, so usbcore enumerates them, the hub driver binds to them, resets give them new
// addresses and device nodes get their permissions from udev, while the built ambrevo and
// QsHubLib.so run unchanged, over libusb, as on a station. Every scenario checks the bench's
// stored bytes afterwards.
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "emulator/usbip_server.h"
#include "qshublib/usb_sysfs.h"
#include "tests/e2e/bench_fixture.h"
#include "tests/e2e/live_run_fixture.h"
#include "tests/kernel/kernel_device.h"
#include "tests/support/firmware_image.h"

using bench_e2e::Bytes;
using bench_e2e::ChipProfile;
using bench_e2e::EmulatedBench;
using bench_e2e::LastErrorLine;
using bench_e2e::Running;
using kernel_tier::KernelDevice;
using kernel_tier::MakersDevices;
using kernel_tier::WaitForHubs;
using kernel_tier::WaitUntil;
using testing_support::FirmwareImage;
using testing_support::ProgramFolder;
using testing_support::ProgramResult;

namespace {

constexpr uint32_t kCodeSize = 0x3000;
// Long enough for a hub to leave, enumerate again and be handled by udev inside the guest, so
// that a hub that is back is there at the first look.
constexpr int kWaitTimeMs = 1500;
constexpr int kEnumerationLimitMs = 30000;
// The folder results leave the guest through.
const char kResults[] = "/run/kernel-tier/";

std::string Profile(const std::string& project, const std::string& vendorInfo) {
  std::string text = ChipProfile(project, "USB", vendorInfo);
  const std::string quick = "Wait Time=1\r\n";
  return text.replace(text.find(quick), quick.size(),
                      "Wait Time=" + std::to_string(kWaitTimeMs) + "\r\n");
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The resets of a capture after which the library did not find the hub at the first look: an
// open that found nothing before the first one that found a hub.
int MissedFirstLooks(const std::string& capture) {
  std::istringstream lines(capture);
  std::string line;
  bool after_reset = false;
  int missed = 0;
  while (std::getline(lines, line)) {
    static const std::regex kReset(" (SWReset|FWReset|ResetCode) -> ");
    static const std::regex kOpen("^@[0-9]+ open");
    if (std::regex_search(line, kReset)) {
      after_reset = true;
      continue;
    }
    if (!after_reset || !std::regex_search(line, kOpen)) continue;
    if (line.find("-> none") != std::string::npos) ++missed;
    after_reset = false;
  }
  return missed;
}

// For each reset of a capture, the milliseconds until the library next opened a hub: one Wait
// Time when the hub was found at the first look.
std::vector<long> ResetToReopenMs(const std::string& capture) {
  std::vector<long> out;
  static const std::regex kReset("^@([0-9]+) .* (SWReset|FWReset|ResetCode) -> ");
  static const std::regex kOpened("^@([0-9]+) open.* -> #");
  std::istringstream lines(capture);
  std::string line;
  std::smatch m;
  long reset_at = -1;
  while (std::getline(lines, line)) {
    if (std::regex_search(line, m, kReset)) {
      reset_at = std::stol(m[1].str());
    } else if (reset_at >= 0 && std::regex_search(line, m, kOpened)) {
      out.push_back(std::stol(m[1].str()) - reset_at);
      reset_at = -1;
    }
  }
  return out;
}

// The distinct location pairs that the opens of a capture report.
std::vector<std::string> OpenedLocations(const std::string& capture) {
  std::vector<std::string> out;
  static const std::regex kOpen("^@[0-9]+ open.* location ([0-9]+ [0-9]+)");
  std::istringstream lines(capture);
  std::string line;
  std::smatch m;
  while (std::getline(lines, line)) {
    if (!std::regex_search(line, m, kOpen)) continue;
    if (std::find(out.begin(), out.end(), m[1].str()) == out.end()) out.push_back(m[1].str());
  }
  return out;
}

const KernelDevice* Find(const std::vector<KernelDevice>& devices, int speed_mbps) {
  for (const KernelDevice& d : devices)
    if (d.speed_mbps == speed_mbps) return &d;
  return nullptr;
}

class KernelTier : public ::testing::Test {
 protected:
  KernelTier() {
    // A hub is away for a while after its reset, as real ones are.
    bench_.Set("bench", "ResetAbsentMs", "300");
    bench_.Set("bench", "QuickResetAbsentMs", "200");
    bench_.Set("0", "CodeSize", "0x3000");
    // The hub runs an older firmware: an update takes it into ROM code and back, two resets.
    Bytes flash = old_image_;
    flash.resize(bench_.Dump("flash").size(), 0xFF);
    bench_.Load("flash", flash);
    folder_.WriteText("Flash.ini",
                      Profile("FLASH", "Flash BlockSize=0x1000\r\nFlash CodeSize=0x3000\r\n"));
    folder_.folder().WriteBytes("fw.bin", image_);
  }
  ~KernelTier() override {
    if (!server_) return;
    server_->Stop();
    const std::string problems = server_->TakeProblems();
    if (!problems.empty()) std::fprintf(stderr, "usbip server: %s", problems.c_str());
    // The next scenario starts on an empty bus.
    WaitUntil([] { return MakersDevices().empty(); }, kEnumerationLimitMs);
  }

  // Bench hub 0 as a high-speed hub (a USB 2 hub).
  void MakeUsb2(int hub = 0) {
    const std::string n = std::to_string(hub);
    bench_.Set(n, "Speed", "2");
    bench_.Set(n, "PID", "0x0620");
    bench_.Emu("unplug", {n});
    bench_.Emu("plug", {n});
  }
  void Serve(const std::function<void(qshub::emu::UsbipServer&)>& how, size_t devices) {
    server_ = std::make_unique<qshub::emu::UsbipServer>(BenchDir());
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    server_->TraceTo(std::string(kResults) + "usbip.trace",
                     std::string("--- ") + test->test_suite_name() + "." + test->name());
    how(*server_);
    std::string error;
    ASSERT_TRUE(server_->Start(&error)) << error;
    ASSERT_TRUE(WaitForHubs(devices, kEnumerationLimitMs))
        << "the kernel did not bind " << devices << " hubs: " << server_->TakeProblems();
  }
  // A bench of `hubs` USB 2 hubs running firmware 0x0300, each reporting its version and serial
  // where the file's vendor block has them; a profile for that many with the tier's Wait Time;
  // `config` as config.ini and `image` as `binName`, the program folder's only bin file.
  void UseUsb2Hubs(int hubs, const std::string& config, const std::string& binName,
                   const Bytes& image) {
    bench_.Emu("init", {"--fast", "--hubs", std::to_string(hubs), "--force"});
    bench_.Set("bench", "ResetAbsentMs", "300");
    const std::string old = WriteTemp("old.bin", testing_support::HubImage(0x0300));
    for (int i = 0; i < hubs; ++i) {
      const std::string n = std::to_string(i);
      bench_.Set(n, "FwVersionAddr", testing_support::kHubVersionAddr);
      bench_.Set(n, "Serial", testing_support::kHubSerial);
      bench_.Emu("load", {n, "flash", old});
      MakeUsb2(i);
    }
    std::string profile =
        testing_support::MultiHubProfile("HUB Count=" + std::to_string(hubs) + "\n");
    const std::string quick = "Wait Time=7\n";
    profile.replace(profile.find(quick), quick.size(),
                    "Wait Time=" + std::to_string(kWaitTimeMs) + "\n");
    for (const char* name : {"Flash.ini", "fw.bin", "old.bin"}) {
      std::remove((folder_.path() + name).c_str());
    }
    folder_.WriteText("Flash.ini", profile);
    folder_.WriteText("config.ini", config);
    folder_.folder().WriteBytes(binName, image);
  }
  void ServeUsb2(int hubs = 1) {
    Serve(
        [hubs](qshub::emu::UsbipServer& s) {
          for (int i = 0; i < hubs; ++i) s.ServeUsb2(i, i);
        },
        static_cast<size_t>(hubs));
  }
  std::string BenchDir() const {
    return bench_.Environment().substr(std::string("QSHUB_BENCH=").size());
  }
  ProgramResult Run(const std::vector<std::string>& arguments,
                    std::vector<std::string> environment = {}) {
    return folder_.Run(arguments, environment);
  }
  std::string WriteTemp(const std::string& name, const Bytes& bytes) {
    folder_.folder().WriteBytes(name, bytes);
    return folder_.path() + name;
  }
  Bytes Code() {
    const Bytes flash = bench_.Dump("flash");
    return Bytes(flash.begin(), flash.begin() + kCodeSize);
  }

  ProgramFolder folder_;
  EmulatedBench bench_{folder_};
  const Bytes image_ = FirmwareImage(kCodeSize, 0x0234, kCodeSize - 0x100);
  const Bytes old_image_ = FirmwareImage(kCodeSize, 0x0120, kCodeSize - 0x100);
  std::unique_ptr<qshub::emu::UsbipServer> server_;
};

}  // namespace

// A USB 2 hub updated through the kernel: bound by the hub driver before and after, gone from
// the bus at each reset and enumerated again at a new address, and found at the first look
// after each reset.
TEST_F(KernelTier, FirmwareUpdateOfAUsb2Hub) {
  MakeUsb2();
  ServeUsb2();
  const KernelDevice before = MakersDevices().at(0);
  EXPECT_EQ(before.driver, "hub");
  EXPECT_EQ(before.speed_mbps, 480);

  const ProgramResult r = Run({"-w", "fw.bin"}, {"QSHUB_CAPTURE=" + folder_.path() + "w.capture"});

  EXPECT_EQ(r.exitStatus, 0) << r.out << r.err;
  EXPECT_EQ(Code(), image_);
  EXPECT_EQ(Running(bench_), "firmware 0x0234");
  EXPECT_EQ(bench_.Resets(), 2);
  EXPECT_EQ(server_->Attaches(0), 3) << "two resets, two new enumerations";
  ASSERT_TRUE(WaitForHubs(1, kEnumerationLimitMs));
  const KernelDevice after = MakersDevices().at(0);
  EXPECT_EQ(after.name, before.name);
  EXPECT_NE(after.address, before.address);
  EXPECT_EQ(after.driver, "hub");
  const std::string capture = folder_.ReadText("w.capture");
  EXPECT_EQ(MissedFirstLooks(capture), 0) << capture;
  // A figure for the log, not a limit: how long each reset kept the hub away from the program.
  std::string figures;
  for (long ms : ResetToReopenMs(capture)) figures += " " + std::to_string(ms);
  std::printf("figure: Wait Time %d ms, reset to reopen (ms):%s\n", kWaitTimeMs, figures.c_str());
}

// -r, -t, the EEPROM's write and erase and the EFUSE's write, each through the kernel.
TEST_F(KernelTier, ReadsEepromAndEfuse) {
  MakeUsb2();
  Bytes flash = bench_.Dump("flash");
  for (size_t i = 0; i < flash.size(); ++i) flash[i] = static_cast<uint8_t>(i * 7 + (i >> 8));
  bench_.Load("flash", flash);
  ServeUsb2();

  ProgramResult r = Run({"-r", "dump.bin"});
  EXPECT_EQ(r.exitStatus, 0) << r.out << r.err;
  const Bytes dump = folder_.folder().ReadBytes("dump.bin");
  EXPECT_EQ(dump, Bytes(flash.begin(), flash.begin() + static_cast<long>(dump.size())));
  EXPECT_GE(dump.size(), kCodeSize);
  r = Run({"-t", "dump.txt"});
  EXPECT_EQ(r.exitStatus, 0) << r.out << r.err;
  EXPECT_EQ(folder_.ReadText("dump.txt"), bench_e2e::HexText(dump));

  std::remove((folder_.path() + "Flash.ini").c_str());
  folder_.WriteText("Eeprom.ini", Profile("EEPROM", ""));
  Bytes eeprom(100);
  for (size_t i = 0; i < eeprom.size(); ++i) eeprom[i] = static_cast<uint8_t>(0x40 + i);
  folder_.folder().WriteBytes("ee.bin", eeprom);
  r = Run({"-w", "ee.bin"});
  EXPECT_EQ(r.exitStatus, 0) << r.out << r.err;
  eeprom.resize(128, 0xFF);
  EXPECT_EQ(bench_.Dump("eeprom"), eeprom);
  r = Run({"-e"});
  EXPECT_EQ(r.exitStatus, 0) << r.out << r.err;
  EXPECT_EQ(bench_.Dump("eeprom"), Bytes(128, 0xFF));

  std::remove((folder_.path() + "Eeprom.ini").c_str());
  folder_.WriteText("Efuse.ini",
                    "[Ambrevo Config]\r\nProject Type=EFUSE\r\nBus Type=USB\r\nIc Name=VEK8640"
                    "\r\nWait Time=" +
                        std::to_string(kWaitTimeMs) + "\r\n");
  Bytes efuse(40, 0);
  efuse[5] = 0x81;
  efuse[39] = 0x10;
  folder_.folder().WriteBytes("efuse.bin", efuse);
  r = Run({"-w", "efuse.bin"});
  EXPECT_EQ(r.exitStatus, 0) << r.out << r.err;
  EXPECT_EQ(bench_.Dump("efuse"), efuse);
}

// A USB 3 hub is two devices with peer ports. Updated through its SuperSpeed half, it is one
// hub at one location (its USB 2 side's) over all its resets, also when its ROM code comes
// back on USB 2 only or its SuperSpeed half comes back later.
TEST_F(KernelTier, FirmwareUpdateOfAUsb3PairAtOneLocation) {
  struct Case {
    const char* name;
    bool super_in_rom;
    int super_later_ms;
  };
  const Case cases[] = {
      {"ROM code enumerates on USB 2 only", false, 0},
      {"the SuperSpeed half comes back later", true, 300},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes flash = old_image_;
    flash.resize(bench_.Dump("flash").size(), 0xFF);
    bench_.Load("flash", flash);
    bench_.Emu("unplug", {"0"});
    bench_.Emu("plug", {"0"});
    const int resets = bench_.Resets();
    Serve(
        [&c](qshub::emu::UsbipServer& s) {
          qshub::emu::UsbipServer::Usb3Hub halves;
          halves.port = 2;
          halves.usb2_pid = 0x0620;
          halves.super_in_rom = c.super_in_rom;
          halves.super_later_ms = c.super_later_ms;
          s.ServeUsb3(0, halves);
        },
        2);
    const std::vector<KernelDevice> pair = MakersDevices();
    const KernelDevice* super = Find(pair, 5000);
    const KernelDevice* usb2 = Find(pair, 480);
    ASSERT_TRUE(super && usb2);
    EXPECT_EQ(super->peer, usb2->name) << "the kernel links the two halves' ports";
    EXPECT_EQ(usb2->peer, super->name);

    const ProgramResult r =
        Run({"-w", "fw.bin"}, {"QSHUB_CAPTURE=" + folder_.path() + "w3.capture"});

    EXPECT_EQ(r.exitStatus, 0) << r.out << r.err;
    EXPECT_EQ(Code(), image_);
    EXPECT_EQ(Running(bench_), "firmware 0x0234");
    EXPECT_EQ(bench_.Resets(), resets + 2);
    const std::string capture = folder_.ReadText("w3.capture");
    const std::vector<std::string> locations = OpenedLocations(capture);
    EXPECT_EQ(locations.size(), 1u) << capture;
    // Bus and port 3 of the USB 2 side, packed as the library packs them.
    if (!locations.empty()) {
      EXPECT_EQ(locations[0], std::to_string(usb2->bus) + " 3");
    }
    EXPECT_EQ(MissedFirstLooks(capture), 0) << capture;
    server_->Stop();
    WaitUntil([] { return MakersDevices().empty(); }, kEnumerationLimitMs);
    server_.reset();
  }
}

// The port test counts the maker's hubs in the system's device list; five served USB 2 hubs are
// the picture of a good station, four are not.
TEST_F(KernelTier, PortTestCountsTheHubsTheKernelEnumerated) {
  bench_.Emu("init", {"--hubs", "5", "--fast", "--force"});
  for (int i = 0; i < 5; ++i) MakeUsb2(i);
  ServeUsb2(5);
  ProgramResult r = Run({"-m"});
  EXPECT_EQ(r.exitStatus, 0) << r.out << r.err;

  bench_.Emu("unplug", {"4"});
  ASSERT_TRUE(WaitForHubs(4, kEnumerationLimitMs));
  r = Run({"-m"});
  EXPECT_EQ(r.exitStatus, 79) << r.out << r.err;
  EXPECT_EQ(LastErrorLine(r.err), "error 41807: Check Port Fail!");
}

// A hub that leaves the bus in the middle of its update: the run fails with a clear error and
// does not claim the update; plugged in again, a second run recovers it.
TEST_F(KernelTier, AHubDetachedDuringTheUpdateIsRecoveredByARerun) {
  MakeUsb2();
  ServeUsb2();
  bench_.Emu("fault", {"0", "drop-after", "25"});

  ProgramResult r = Run({"-w", "fw.bin"});

  EXPECT_NE(r.exitStatus, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Erase flash success."), std::string::npos) << "gone too early: " << r.out;
  EXPECT_EQ(r.out.find("Update flash code complete 100%."), std::string::npos) << r.out;
  EXPECT_EQ(LastErrorLine(r.err).rfind("error 4", 0), 0u) << r.err;
  EXPECT_TRUE(WaitUntil([] { return MakersDevices().empty(); }, kEnumerationLimitMs));

  bench_.Emu("clear", {"0"});
  bench_.Emu("plug", {"0"});
  ASSERT_TRUE(WaitForHubs(1, kEnumerationLimitMs));
  r = Run({"-w", "fw.bin"});
  EXPECT_EQ(r.exitStatus, 0) << r.out << r.err;
  EXPECT_EQ(Code(), image_);
  EXPECT_EQ(Running(bench_), "firmware 0x0234");
}

// A hub that restarts without leaving the bus: the kernel keeps its device and address, and the
// library takes the same device for the hub back only once its status shows the reset.
TEST_F(KernelTier, AHubThatStaysOnTheBusOverItsResets) {
  MakeUsb2();
  ServeUsb2();
  server_->StayAfterReset(0, true);
  const KernelDevice before = MakersDevices().at(0);

  const ProgramResult r = Run({"-w", "fw.bin"});

  EXPECT_EQ(r.exitStatus, 0) << r.out << r.err;
  EXPECT_EQ(Code(), image_);
  EXPECT_EQ(bench_.Resets(), 2);
  EXPECT_EQ(server_->Attaches(0), 1);
  EXPECT_EQ(MakersDevices().at(0).address, before.address);
}

// One hub belongs to one process: a second run while the first updates it is refused at once,
// and the first is not disturbed.
TEST_F(KernelTier, ASecondProcessIsRefused) {
  MakeUsb2();
  ServeUsb2();
  const std::string capture = folder_.path() + "first.capture";
  const testing_support::StartedProgram first = testing_support::StartProgram(
      folder_.path() + "ambrevo", {"-w", "fw.bin"}, {"QSHUB_CAPTURE=" + capture}, folder_.path());
  // Once it writes the flash, the first run holds the hub.
  EXPECT_TRUE(
      WaitUntil([&] { return ReadFile(capture).find("WriteFlash") != std::string::npos; }, 30000));

  const ProgramResult second = Run({"-r", "dump.bin"});

  EXPECT_EQ(second.exitStatus, 39) << second.out << second.err;
  EXPECT_NE(second.out.find("is in use by another process"), std::string::npos) << second.out;
  const ProgramResult a = testing_support::FinishProgram(first);
  EXPECT_EQ(a.exitStatus, 0) << a.out << a.err;
  EXPECT_EQ(Code(), image_);
}

// The package's udev rule under the guest's udevd: the hub's node belongs to plugdev, an operator
// in that group updates the hub, and a user outside it is told what is missing.
TEST_F(KernelTier, TheUdevRuleGivesItsGroupTheHub) {
  MakeUsb2();
  ServeUsb2();
  const KernelDevice hub = MakersDevices().at(0);
  struct stat st {};
  ASSERT_EQ(stat(hub.node.c_str(), &st), 0) << hub.node;
  const group* plugdev = getgrnam("plugdev");
  ASSERT_NE(plugdev, nullptr);
  EXPECT_EQ(st.st_gid, plugdev->gr_gid);
  EXPECT_EQ(st.st_mode & 0777, 0664u);
  // The operator's station folder, and a production record that both users may append to: each
  // run leaves its line there, the refused one too.
  chmod(folder_.path().c_str(), 0777);
  folder_.WriteText("Ambrevo-results.csv", "");
  for (const char* name :
       {"ambrevo", "QsHubLib.so", "Flash.ini", "fw.bin", "Ambrevo-results.csv"}) {
    chmod((folder_.path() + name).c_str(), 0777);
  }
  auto as = [&](const std::string& user, const std::string& groups,
                const std::vector<std::string>& arguments) {
    std::vector<std::string> words{"--reuid=" + user,
                                   "--regid=" + user,
                                   groups.empty() ? "--clear-groups" : "--groups=" + groups,
                                   "--reset-env",
                                   "--",
                                   folder_.path() + "ambrevo"};
    words.insert(words.end(), arguments.begin(), arguments.end());
    return testing_support::RunProgram("/usr/bin/setpriv", words, {}, folder_.path());
  };

  ProgramResult r = as("visitor", "", {"-r", "visitor.bin"});
  EXPECT_EQ(r.exitStatus, 39) << r.out << r.err;
  EXPECT_NE(r.out.find("no permission"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("belongs to group plugdev, which this user is not in"), std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("Install the udev rule"), std::string::npos) << r.out;

  r = as("operator", std::to_string(plugdev->gr_gid), {"-w", "fw.bin"});
  EXPECT_EQ(r.exitStatus, 0) << r.out << r.err;
  EXPECT_EQ(Code(), image_);
  EXPECT_EQ(Running(bench_), "firmware 0x0234");
}

// A line station's gang of four hubs, unattended: all four are updated at once through the
// kernel, the one that cannot be erased fails alone, named by its place, and the run ends with
// its error.
TEST_F(KernelTier, AGangOfFourWithOneFailing) {
  const Bytes image = testing_support::HubImage(0x0301);
  UseUsb2Hubs(4, "[Ambrevo Config]\r\nParallel Update=1\r\n", "gang.bin", image);
  bench_.Set("2", "Fail.EraseFlash2", "always");
  ServeUsb2(4);
  const std::string failed = MakersDevices().at(2).name;
  for (const KernelDevice& d : MakersDevices())
    EXPECT_EQ(d.runtime_status, "active")
        << d.name << ": hubs that share vhci's root hub stay awake";

  const std::string capture = folder_.path() + "gang.capture";
  const ProgramResult r = Run({}, {"QT_QPA_PLATFORM=offscreen", "QSHUB_CAPTURE=" + capture});
  std::ofstream(std::string(kResults) + "gang.capture") << ReadFile(capture);

  EXPECT_EQ(r.exitStatus, 233) << r.out << r.err;  // 41705 & 0xFF
  const std::string lines = "hub " + failed +
                            ": error 41705: Erase Flash Fail!\n"
                            "error 41705: Erase Flash Fail!\n";
  ASSERT_GE(r.err.size(), lines.size()) << r.err;
  EXPECT_EQ(r.err.substr(r.err.size() - lines.size()), lines) << r.err;
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE("hub " + std::to_string(i));
    const std::string dump = folder_.path() + "hub.dump";
    bench_.Emu("dump", {std::to_string(i), "flash", dump});
    Bytes flash = folder_.folder().ReadBytes("hub.dump");
    flash.resize(image.size());
    if (i == 2) {
      EXPECT_NE(flash, image);
    } else {
      EXPECT_EQ(flash, image);
    }
  }
}

// A capture recorded through the real kernel replays on the bench: the same run against the
// replaying hub reads the same bytes. The capture leaves the guest to be kept as a fixture.
TEST_F(KernelTier, ACaptureFromTheKernelReplaysOnTheBench) {
  MakeUsb2();
  ServeUsb2();
  const std::string capture = folder_.path() + "kernel.capture";
  ProgramResult r = Run({"-r", "dump.bin"}, {"QSHUB_CAPTURE=" + capture});
  const std::string text = ReadFile(capture);
  std::ofstream(std::string(kResults) + "kernel-flash-read.capture") << text;
  ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;

  const std::string replay = folder_.path() + "replay";
  const ProgramResult made = testing_support::RunProgram(
      testing_support::BuiltBinFolder() + "qshub-emu", {"replay", replay, capture});
  ASSERT_EQ(made.exitStatus, 0) << made.out << made.err;
  r = Run({"-r", "replayed.bin"}, {"QSHUB_BENCH=" + replay});
  EXPECT_EQ(r.exitStatus, 0) << r.out << r.err;
  EXPECT_EQ(folder_.folder().ReadBytes("replayed.bin"), folder_.folder().ReadBytes("dump.bin"));
}

// The package's udev rule holds the maker's hubs awake from each enumeration on, so that no
// open of an update waits for a hub to wake. Where something else lets them sleep (here a rule
// of the administrator's that udev applies after ours, and the kernel's runtime power management
// on, as distributions have it), an idle hub is suspended: usbfs resumes it for as long as a
// handle is open, and it sleeps again after each close, at once (the hub driver gives hubs no
// autosuspend delay), also after each re-enumeration, so every open meets a suspended hub: the
// update still passes.
TEST_F(KernelTier, AnAutosuspendedHubIsUpdated) {
  MakeUsb2();
  ServeUsb2();
  const auto power = [](const std::string& attribute) {
    std::string value =
        ReadFile("/sys/bus/usb/devices/" + MakersDevices().at(0).name + "/power/" + attribute);
    while (!value.empty() && value.back() == '\n') value.pop_back();
    return value;
  };
  EXPECT_EQ(power("control"), "on") << "the package's rule holds the hub awake";
  EXPECT_EQ(MakersDevices().at(0).runtime_status, "active");

  struct Autosuspend {
    const std::string parameter = "/sys/module/usbcore/parameters/autosuspend";
    const std::string rule = "/run/udev/rules.d/99-let-hubs-sleep.rules";
    Autosuspend() {
      kernel_tier::WriteAttribute(parameter, "0");
      std::ofstream(rule) << "SUBSYSTEM==\"usb\", ENV{DEVTYPE}==\"usb_device\", "
                             "ATTR{idVendor}==\"2c7e\", ATTR{power/control}=\"auto\"\n";
      Reload();
    }
    ~Autosuspend() {
      std::remove(rule.c_str());
      Reload();
      kernel_tier::WriteAttribute(parameter, "-1");  // as the guest booted
    }
    static void Reload() {
      const char* udevadm = std::getenv("AMBREVO_UDEVADM");
      if (udevadm != nullptr) {
        testing_support::RunProgram(udevadm, {"control", "--reload"}, {"SYSTEMD_IGNORE_CHROOT=1"});
      }
    }
  } sleepy;
  const std::string control = "/sys/bus/usb/devices/" + MakersDevices().at(0).name + "/power/";
  ASSERT_TRUE(kernel_tier::WriteAttribute(control + "control", "auto"));
  EXPECT_TRUE(WaitUntil([] { return MakersDevices().at(0).runtime_status == "suspended"; }, 5000));

  const ProgramResult r = Run({"-w", "fw.bin"});

  EXPECT_EQ(r.exitStatus, 0) << r.out << r.err;
  EXPECT_EQ(Code(), image_);
  EXPECT_EQ(Running(bench_), "firmware 0x0234");
  ASSERT_TRUE(WaitForHubs(1, kEnumerationLimitMs));
  EXPECT_TRUE(WaitUntil([] { return MakersDevices().at(0).runtime_status == "suspended"; }, 5000))
      << "the hub back from its resets sleeps again";
}

// Where no udevd runs (a container, a minimal system), libusb never hears of a hub coming back:
// the library notices that sysfs shows more than libusb lists and reads the list afresh, so the
// hub is still found at the first look after each reset.
TEST_F(KernelTier, WithoutUdevTheHubIsFoundAtTheFirstLook) {
  const char* udevadm = std::getenv("AMBREVO_UDEVADM");
  const char* udevd = std::getenv("AMBREVO_UDEVD");
  ASSERT_TRUE(udevadm && udevd) << "run by tests/kernel/guest-scenarios.sh";
  MakeUsb2();
  ServeUsb2();
  struct NoUdev {
    const char* udevadm;
    const char* udevd;
    NoUdev(const char* adm, const char* d) : udevadm(adm), udevd(d) {
      testing_support::RunProgram(udevadm, {"control", "--exit"}, {"SYSTEMD_IGNORE_CHROOT=1"});
      WaitUntil([] { return !qshub::usb::Sysfs::UdevRunning(); }, 10000);
    }
    ~NoUdev() {
      testing_support::RunProgram(udevd, {"--daemon", "--resolve-names=late"},
                                  {"SYSTEMD_IGNORE_CHROOT=1"});
      kernel_tier::SettleUdev();
    }
  } stopped(udevadm, udevd);
  ASSERT_FALSE(qshub::usb::Sysfs::UdevRunning()) << "udevd still runs";

  const ProgramResult r = Run({"-w", "fw.bin"}, {"QSHUB_CAPTURE=" + folder_.path() + "w.capture"});

  EXPECT_EQ(r.exitStatus, 0) << r.out << r.err;
  EXPECT_EQ(Code(), image_);
  EXPECT_EQ(bench_.Resets(), 2);
  const std::string capture = folder_.ReadText("w.capture");
  EXPECT_EQ(MissedFirstLooks(capture), 0) << capture;
  EXPECT_NE(r.err.find("no udev events reach this process"), std::string::npos) << r.err;
}

// A continuous station through the kernel, two slots, unattended for three units: both boards
// pass; a status read that fails while a passed board sits is no empty socket; the first board
// taken out and put back enumerates again at a new address, which the station hears of through
// the device nodes and takes as a new unit (it runs the file already). Three units, three record
// lines, exit 0.
TEST_F(KernelTier, AStationTellsABoardPutBackFromOneThatStayed) {
  UseUsb2Hubs(2, "[Ambrevo Config]\r\nParallel Update=2\r\nUnattended Units=3\r\n", "station.bin",
              testing_support::HubImage(0x0301));
  ServeUsb2(2);
  auto recordLines = [&] {
    std::istringstream record(ReadFile(folder_.path() + "Ambrevo-results.csv"));
    std::vector<std::string> lines;
    for (std::string line; std::getline(record, line);) {
      if (line.find(",dialog slot ") != std::string::npos) lines.push_back(line);
    }
    return lines;
  };

  bench_e2e::LiveRun run(folder_, {}, {"QT_QPA_PLATFORM=offscreen"});
  ASSERT_TRUE(WaitUntil([&] { return recordLines().size() == 2; }, 60000));
  bench_.Set("1", "Fail.Status", "always");
  std::this_thread::sleep_for(std::chrono::seconds(1));  // the slots look meanwhile
  EXPECT_EQ(recordLines().size(), 2u) << "no unit without a board put in";
  bench_.Emu("unplug", {"0"});
  ASSERT_TRUE(WaitUntil([] { return MakersDevices().size() == 1; }, kEnumerationLimitMs));
  bench_.Emu("plug", {"0"});
  const ProgramResult r = run.Finish();

  EXPECT_EQ(r.exitStatus, 0) << r.out << r.err;
  const std::vector<std::string> lines = recordLines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[2].find(",dialog slot 1,"), std::string::npos) << lines[2];
  EXPECT_NE(lines[2].find(",0301,123456789abc,0301,"), std::string::npos) << lines[2];
  EXPECT_NE(lines[2].find(",0,PASS,"), std::string::npos) << lines[2];
}

// Not one of the tier's scenarios (the tier leaves the suite out): the figure of
// benchmarks/kernel_tier. A lone USB 2 hub's firmware update through the kernel, against the
// same update of a hub on a bench of the same timings, in the same guest, taking turns.
class KernelFigures : public KernelTier {};

TEST_F(KernelFigures, ALoneHubsUpdateThroughTheKernelAgainstTheBench) {
  ProgramFolder direct_folder;
  EmulatedBench direct{direct_folder};
  direct.Set("bench", "ResetAbsentMs", "300");
  direct.Set("bench", "QuickResetAbsentMs", "200");
  direct.Set("0", "CodeSize", "0x3000");
  direct.Set("0", "Speed", "2");
  direct.Set("0", "PID", "0x0620");
  direct_folder.WriteText("Flash.ini",
                          Profile("FLASH", "Flash BlockSize=0x1000\r\nFlash CodeSize=0x3000\r\n"));
  direct_folder.folder().WriteBytes("fw.bin", image_);
  MakeUsb2();
  ServeUsb2();
  const auto old_firmware = [this](EmulatedBench& bench, bool served) {
    Bytes flash = old_image_;
    flash.resize(bench.Dump("flash").size(), 0xFF);
    bench.Load("flash", flash);
    bench.Emu("unplug", {"0"});
    if (served) WaitUntil([] { return MakersDevices().empty(); }, kEnumerationLimitMs);
    bench.Emu("plug", {"0"});
    return !served || WaitForHubs(1, kEnumerationLimitMs);
  };
  const auto timed = [](const std::function<ProgramResult()>& run, std::vector<double>* ms) {
    const auto start = std::chrono::steady_clock::now();
    const ProgramResult r = run();
    ms->push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
            .count());
    return r;
  };
  constexpr int kRounds = 3;
  std::vector<double> kernel_ms, bench_ms;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    if (round > 0) {
      ASSERT_TRUE(old_firmware(bench_, true));
    }
    old_firmware(direct, false);
    ProgramResult r = timed([&] { return Run({"-w", "fw.bin"}); }, &kernel_ms);
    ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;
    r = timed(
        [&] {
          return direct_folder.Run({"-w", "fw.bin"}, {direct.Environment()});
        },
        &bench_ms);
    ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;
    ASSERT_TRUE(WaitForHubs(1, kEnumerationLimitMs));
  }
  std::sort(kernel_ms.begin(), kernel_ms.end());
  std::sort(bench_ms.begin(), bench_ms.end());
  const double kernel = kernel_ms[kRounds / 2], bench = bench_ms[kRounds / 2];
  std::printf("figure: lone hub -w, median of %d: kernel %.0f ms, bench %.0f ms, ratio %.3f\n",
              kRounds, kernel, bench, kernel / bench);
}
