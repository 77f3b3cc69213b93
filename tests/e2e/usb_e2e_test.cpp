// ambrevo over libusb, as on a machine with real hubs: the bench's hubs are served on a virtual
// USB bus (usbfs through umockdev) and the program runs under umockdev-wrapper without a bench,
// so every request goes through libusb, usbfs ioctls and the hub model.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "tests/e2e/bench_fixture.h"
#include "tests/support/byte_compare.h"
#include "tests/support/firmware_image.h"
#include "tests/support/virtual_usb_bus.h"

using bench_e2e::Bytes;
using bench_e2e::ChipProfile;
using bench_e2e::EmulatedBench;
using bench_e2e::LastErrorLine;
using bench_e2e::Running;
using bench_e2e::TraceText;
using testing_support::FirmwareImage;
using testing_support::ProgramFolder;
using testing_support::ProgramResult;
using testing_support::VirtualUsbBus;

namespace {

constexpr uint32_t kMaxControlData = 4096;

// A hub on USB is away for a while after each reset; "Wait Time" paces the search for it.
std::string UsbProfile(const std::string& project, const std::string& vendorInfo) {
  std::string text = ChipProfile(project, "USB", vendorInfo);
  const std::string quick = "Wait Time=1\r\n";
  return text.replace(text.find(quick), quick.size(), "Wait Time=100\r\n");
}

// A SuperSpeed hub whose SuperSpeed half is at port 1 of bus 2 and its USB 2 half at port 3 of
// bus 1, where it has its place.
VirtualUsbBus::Usb3Hub Usb3HubAtPort3() {
  VirtualUsbBus::Usb3Hub halves;
  halves.super_bus = 2;
  halves.super_ports = {1};
  halves.usb2_bus = 1;
  halves.usb2_ports = {3};
  halves.usb2_pid = 0x0621;
  return halves;
}

class UsbE2E : public ::testing::Test {
 protected:
  // Hub 0 of the bench at port 2 of bus 1, or `hubs` hubs at ports 2, 3, ...
  void Serve(int hubs = 1) {
    if (hubs > 1) bench_.Emu("init", {"--hubs", std::to_string(hubs), "--fast", "--force"});
    bus_ = std::make_unique<VirtualUsbBus>(BenchDir());
    for (int i = 0; i < hubs; ++i) bus_->Attach(i, 1, {static_cast<uint8_t>(2 + i)});
    bus_->Settle();
  }
  // Hub 0 of the bench as a SuperSpeed hub: its SuperSpeed half at port 1 of bus 2, its USB 2
  // half at port 3 of bus 1.
  void ServeUsb3(const VirtualUsbBus::Usb3Hub& halves) {
    bus_ = std::make_unique<VirtualUsbBus>(BenchDir());
    bus_->AttachUsb3(0, halves);
    bus_->Settle();
  }
  std::string BenchDir() const {
    return bench_.Environment().substr(std::string("QSHUB_BENCH=").size());
  }
  ProgramResult Run(const std::vector<std::string>& arguments) {
    return bench_e2e::RunWithDeviceTree(folder_, bus_->dir(), arguments,
                                        {"QSHUB_LOCK_DIR=" + folder_.path()});
  }

  ProgramFolder folder_;
  EmulatedBench bench_{folder_};
  std::unique_ptr<VirtualUsbBus> bus_;
};

}  // namespace

TEST_F(UsbE2E, FirmwareUpdateOverUsbWithResetsToNewAddresses) {
  bench_.Set("0", "CodeSize", "0x3000");
  Serve();
  folder_.WriteText("Flash.ini", UsbProfile("FLASH", "Flash BlockSize=0x2000\r\n"));
  const Bytes image = FirmwareImage(0x3000, 0x0234, 0x2F00);
  folder_.folder().WriteBytes("fw.bin", image);
  const uint8_t before = bus_->AddressOf(0);

  const ProgramResult r = Run({"-w", "fw.bin"});

  EXPECT_EQ(r.exitStatus, 0) << r.out << r.err;
  const Bytes flash = bench_.Dump("flash");
  EXPECT_SAME_BYTES(Bytes(flash.begin(), flash.begin() + 0x3000), image);
  EXPECT_EQ(Running(bench_), "firmware 0x0234");
  // Blocks of 8 KiB went out in pieces usbfs accepts.
  EXPECT_EQ(bus_->LongestTransfer(), kMaxControlData);
  // Into ROM code and back into the firmware: two resets, one request each.
  EXPECT_EQ(bench_.Resets(), 2);
  EXPECT_EQ(bus_->ResetRequests(), 2);
  bus_->Settle();
  EXPECT_GT(bus_->AddressOf(0), before);
}

// A hub slow to restart: after each reset its old device stays listed, longer than the library
// waits for it to leave, answering its status from before the reset or not answering at all.
// Taken for the hub back, it would show the firmware still running after the reset into ROM
// code, or fail its status read; the update waits for the hub at its new address instead.
TEST_F(UsbE2E, FirmwareUpdateOfAHubWhoseOldDeviceLingersAfterEachReset) {
  using Lingering = VirtualUsbBus::Lingering;
  bench_.Set("0", "CodeSize", "0x3000");
  folder_.WriteText("Flash.ini", UsbProfile("FLASH", "Flash BlockSize=0x2000\r\n"));
  const Bytes image = FirmwareImage(0x3000, 0x0234, 0x2F00);
  folder_.folder().WriteBytes("fw.bin", image);
  for (Lingering how : {Lingering::kAsBefore, Lingering::kSilent}) {
    SCOPED_TRACE(how == Lingering::kAsBefore ? "as before the reset" : "silent");
    // An old firmware runs, so that the update resets the hub into its ROM code first.
    Bytes flash = FirmwareImage(0x3000, 0x0120, 0x2F00);
    flash.resize(bench_.Dump("flash").size(), 0xFF);
    bench_.Load("flash", flash);
    bench_.Emu("unplug", {"0"});
    bench_.Emu("plug", {"0"});
    const int resets = bench_.Resets();
    Serve();
    // Longer than the library's 2 s for a hub to leave, so that the old device is still listed
    // when the program looks for the hub again.
    bus_->LingerAfterReset(0, 3000, how);

    const ProgramResult r = Run({"-w", "fw.bin"});

    EXPECT_EQ(r.exitStatus, 0) << r.out << r.err;
    EXPECT_EQ(Running(bench_), "firmware 0x0234");
    EXPECT_EQ(bench_.Resets(), resets + 2);
    bus_.reset();
  }
}

TEST_F(UsbE2E, EepromAndEfuseWritesOverUsb) {
  Serve();
  folder_.WriteText("Eeprom.ini", UsbProfile("EEPROM", ""));
  Bytes eeprom(100);
  for (size_t i = 0; i < eeprom.size(); ++i) eeprom[i] = static_cast<uint8_t>(0x40 + i);
  folder_.folder().WriteBytes("ee.bin", eeprom);
  ProgramResult r = Run({"-w", "ee.bin"});
  EXPECT_EQ(r.exitStatus, 0) << r.out << r.err;
  eeprom.resize(128, 0xFF);
  EXPECT_EQ(bench_.Dump("eeprom"), eeprom);

  std::remove((folder_.path() + "Eeprom.ini").c_str());
  folder_.WriteText("Efuse.ini",
                    "[Ambrevo Config]\r\nProject Type=EFUSE\r\nBus Type=USB\r\nIc Name=VEK8640"
                    "\r\nWait Time=100\r\n");
  Bytes efuse(40, 0);
  efuse[5] = 0x81;
  efuse[39] = 0x10;
  folder_.folder().WriteBytes("efuse.bin", efuse);
  r = Run({"-w", "efuse.bin"});
  EXPECT_EQ(r.exitStatus, 0) << r.out << r.err;
  EXPECT_EQ(bench_.Dump("efuse"), efuse);
}

TEST_F(UsbE2E, AHubWithoutPermissionIsNamedWithTheUdevRule) {
  Serve();
  if (!bus_->DenyAccess(0)) GTEST_SKIP() << "no device node can refuse this user here";
  bus_->Settle();
  folder_.WriteText("Flash.ini", UsbProfile("FLASH", "Flash BlockSize=4096\r\n"));
  folder_.folder().WriteBytes("fw.bin", FirmwareImage(0x2000, 0x0234, 0x1F00));

  const ProgramResult r = Run({"-w", "fw.bin"});

  EXPECT_EQ(r.exitStatus, 39) << r.out << r.err;
  EXPECT_NE(r.out.find("Hub at bus 1, port 2 (/dev/bus/usb/001/"), std::string::npos) << r.out;
  // Whether the rule is installed on this machine decides between "Install the udev rule" and
  // "The udev rule ... is installed but" (the permission line's unit test has both); either
  // names the rule.
  const size_t refused = r.out.find("no permission. ");
  ASSERT_NE(refused, std::string::npos) << r.out;
  const std::string line = r.out.substr(refused, r.out.find('\n', refused) - refused);
  EXPECT_NE(line.find("udev rule /"), std::string::npos) << line;
  EXPECT_NE(line.find("/70-ambrevo-hubs.rules"), std::string::npos) << line;
  EXPECT_EQ(LastErrorLine(r.err), "error 41511: Detect Device Fail! Please Insert HUB.");
  EXPECT_EQ(bench_.Resets(), 0);
}

TEST_F(UsbE2E, TwoHubsOnTheBusBreakTheOneHubRule) {
  Serve(2);
  folder_.WriteText("Flash.ini", UsbProfile("FLASH", "Flash BlockSize=4096\r\n"));
  const ProgramResult r = Run({"-r", "dump.bin"});
  EXPECT_EQ(r.exitStatus, 41) << r.out << r.err;
}

TEST_F(UsbE2E, AHubUnpluggedDuringTheUpdateFailsItTruthfully) {
  bench_.Set("0", "CodeSize", "0x3000");
  Serve();
  folder_.WriteText("Flash.ini", UsbProfile("FLASH", "Flash BlockSize=0x1000\r\n"));
  folder_.folder().WriteBytes("fw.bin", FirmwareImage(0x3000, 0x0234, 0x2F00));
  bus_->UnplugDuringTransfer(0, 12);

  const ProgramResult r = Run({"-w", "fw.bin"});

  EXPECT_NE(r.exitStatus, 0) << r.out << r.err;
  EXPECT_EQ(r.out.find("Update flash code complete 100%."), std::string::npos) << r.out;
  EXPECT_EQ(LastErrorLine(r.err).rfind("error 4", 0), 0u) << r.err;
}

// A SuperSpeed hub is two devices. The update opens the SuperSpeed half, and the hub comes back
// from its resets on one half first or on one half only: it is still the hub at the remembered
// location, because both halves are placed by their USB 2 side.
TEST_F(UsbE2E, FirmwareUpdateOfASuperSpeedHubThatComesBackOnOneHalf) {
  struct Case {
    const char* name;
    bool super_in_rom;
    int super_later_ms;
  };
  const Case cases[] = {
      {"ROM code enumerates on USB 2 only", false, 0},
      {"the SuperSpeed half comes back later", true, 300},
  };
  const Bytes old_image = FirmwareImage(0x3000, 0x0120, 0x2F00);
  const Bytes image = FirmwareImage(0x3000, 0x0234, 0x2F00);
  bench_.Set("0", "CodeSize", "0x3000");
  folder_.WriteText("Flash.ini", UsbProfile("FLASH", "Flash BlockSize=0x2000\r\n"));
  folder_.folder().WriteBytes("fw.bin", image);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The hub runs a firmware, so the update begins on its SuperSpeed half.
    Bytes flash = old_image;
    flash.resize(bench_.Dump("flash").size(), 0xFF);
    bench_.Load("flash", flash);
    bench_.Emu("unplug", {"0"});
    bench_.Emu("plug", {"0"});
    const int resets = bench_.Resets();
    VirtualUsbBus::Usb3Hub halves = Usb3HubAtPort3();
    halves.super_in_rom = c.super_in_rom;
    halves.super_later_ms = c.super_later_ms;
    ServeUsb3(halves);
    for (int i = 0; i < 300 && bus_->AddressOf(0) == 0; ++i) bus_->Settle();
    ASSERT_NE(bus_->AddressOf(0), 0) << "the SuperSpeed half never came";

    const ProgramResult r = Run({"-w", "fw.bin"});

    EXPECT_EQ(r.exitStatus, 0) << r.out << r.err;
    const Bytes written = bench_.Dump("flash");
    EXPECT_EQ(Bytes(written.begin(), written.begin() + 0x3000), image);
    EXPECT_EQ(Running(bench_), "firmware 0x0234");
    EXPECT_EQ(bench_.Resets(), resets + 2);
    bus_.reset();
  }
}

// Where no udev events come (a container, a chroot), libusb's list keeps the hub's old device
// after each reset and never shows the new one. The library notices that the list disagrees
// with sysfs, reads it afresh, and says so on standard error once and in the trace each time.
TEST_F(UsbE2E, FirmwareUpdateWithoutDeviceEvents) {
  bench_.Set("0", "CodeSize", "0x3000");
  Serve();
  bus_->SilenceEvents(true);
  folder_.WriteText("Flash.ini", UsbProfile("FLASH", "Flash BlockSize=0x2000\r\n"));
  folder_.WriteText("config.ini", "[Ambrevo Log]\r\nLogCategory=2\r\n");
  const Bytes image = FirmwareImage(0x3000, 0x0234, 0x2F00);
  folder_.folder().WriteBytes("fw.bin", image);

  const ProgramResult r = Run({"-w", "fw.bin"});

  EXPECT_EQ(r.exitStatus, 0) << r.out << r.err;
  EXPECT_EQ(Running(bench_), "firmware 0x0234");
  EXPECT_EQ(bench_.Resets(), 2);
  const std::string notice = "QsHubLib: libusb's device list disagrees with the kernel's (sysfs)";
  EXPECT_NE(r.err.find(notice), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find(notice, r.err.find(notice) + 1), std::string::npos) << r.err;
  const std::string trace = TraceText(folder_);
  const std::string line = "QsHubLib: USB device list read afresh";
  EXPECT_NE(trace.find(line), std::string::npos) << trace;
}

// A SuperSpeed hub is two USB devices; the list shows both at the hub's one place, each naming
// the other half's speed, beside a hub of its own at the next port.
TEST_F(UsbE2E, ListShowsBothHalvesOfASuperSpeedHubAtItsOnePlace) {
  bench_.Emu("init", {"--hubs", "2", "--fast", "--force"});
  const VirtualUsbBus::Usb3Hub halves = Usb3HubAtPort3();
  bus_ = std::make_unique<VirtualUsbBus>(BenchDir());
  bus_->AttachUsb3(0, halves);
  bus_->Attach(1, 1, {4});
  bus_->Settle();
  for (int i = 0; i < 300 && bus_->AddressOf(0) == 0; ++i) bus_->Settle();

  const ProgramResult r = Run({"--list"});

  EXPECT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_NE(r.out.find("1-3\tsuper\thigh\t2c7e:8620\t0100\t2c7e86200001\tfree\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("1-3\thigh\tsuper\t2c7e:0621\t"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("1-4\t"), std::string::npos) << r.out;
}
