// The libusb transport against hubs of the emulated bench served on a virtual USB bus: the test
// runs under umockdev-wrapper, so libusb finds the bus through sysfs, udev and usbfs as it would
// find real hubs.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <thread>

#include "bench_fixture.h"
#include "qshublib/clock.h"
#include "qshublib/hub_client.h"
#include "qshublib/hub_lock.h"
#include "qshublib/transport.h"
#include "qshublib/update_by_id.h"
#include "qshublib/usb_rules.h"
#include "tests/support/virtual_usb_bus.h"

namespace qshub::test {
namespace {

namespace p = protocol;
using testing_support::VirtualUsbBus;

class UsbHubTest : public BenchTest {
 protected:
  // Bench hubs served at the given port paths of bus 1; the transport starts afterwards.
  // `prepare` changes the bench before the bus shows it.
  void Serve(
      const BenchLayout& layout, const std::vector<std::vector<uint8_t>>& paths,
      const std::function<void()>& prepare = [] {}) {
    StartBus(layout, prepare);
    for (size_t i = 0; i < paths.size(); ++i) bus_->Attach(static_cast<int>(i), 1, paths[i]);
    StartUsb();
  }
  // Bench hub 0 as the two halves of a SuperSpeed hub.
  void ServeUsb3(
      const VirtualUsbBus::Usb3Hub& halves, const std::function<void()>& prepare = [] {}) {
    StartBus(BenchLayout{}, prepare);
    bus_->AttachUsb3(0, halves);
    StartUsb();
  }
  void StartBus(const BenchLayout& layout, const std::function<void()>& prepare) {
    MakeBench(layout);
    prepare();
    unsetenv("QSHUB_BENCH");
    setenv("QSHUB_LOCK_DIR", dir().c_str(), 1);
    bus_ = std::make_unique<VirtualUsbBus>(dir());
  }
  // libusb starts on a settled bus and learns every change from then on by its events, as on a
  // real machine. Short waits keep time-outs cheap.
  void StartUsb() {
    bus_->Settle();
    usb_ = MakeUsbTransport(timings_);
    usb_->Enumerate();
  }
  void TearDown() override {
    usb_.reset();
    bus_.reset();
    unsetenv("QSHUB_LOCK_DIR");
    BenchTest::TearDown();
  }
  Transport& usb() {
    if (!usb_) usb_ = MakeUsbTransport(timings_);
    return *usb_;
  }
  std::unique_ptr<HubClient> OpenHub(uint32_t index, OpenProblem* problem = nullptr) {
    OpenProblem ignored;
    std::unique_ptr<Device> d = usb().Open(index, problem ? problem : &ignored);
    if (!d) return nullptr;
    return std::make_unique<HubClient>(std::shared_ptr<Device>(std::move(d)));
  }
  // Bounded wait until the transport lists `count` hubs.
  std::vector<HubIdentity> WaitForHubs(size_t count) {
    std::vector<HubIdentity> hubs;
    for (int i = 0; i < 300 && (hubs = usb().Enumerate()).size() != count; ++i) bus_->Settle();
    return hubs;
  }
  int Resets(int hub) { return static_cast<int>(Snapshot(hub).state.resets); }
  // Bounded wait until the transport lists `count` hubs, none of them at the address `gone`.
  bool WaitForHubsWithout(size_t count, uint32_t gone) {
    for (int i = 0; i < 300; ++i) {
      std::vector<HubIdentity> hubs = usb().Enumerate();
      if (hubs.size() == count &&
          std::none_of(hubs.begin(), hubs.end(), [&](const auto& h) { return h.address == gone; }))
        return true;
      bus_->Settle();
    }
    return false;
  }

  // Bounded wait until the transport lists hub 0 at an address other than `before`.
  bool WaitForReturn(uint8_t before) {
    for (int i = 0; i < 300; ++i) {
      std::vector<HubIdentity> hubs = usb().Enumerate();
      if (hubs.size() == 1 && hubs[0].address != before) return true;
      bus_->Settle();
    }
    return false;
  }

  UsbTimings timings_;
  std::unique_ptr<VirtualUsbBus> bus_;
  std::shared_ptr<Transport> usb_;
};

TEST_F(UsbHubTest, ListsOnlyTheMakersHubsInPortOrderWithTheirPlaces) {
  Serve(BenchLayout{2}, {{3}, {1, 2, 4, 1, 5}}, [&] { Set(1, "Speed", "2"); });
  bus_->AddPlainDevice(1, {4}, p::kMakerVendorId, 0x1234, 0x00);  // the maker's, but no hub
  bus_->AddPlainDevice(1, {5}, 0x1D6B, 0x0620, 0x09);             // a hub of another maker
  std::vector<HubIdentity> hubs = WaitForHubs(2);
  ASSERT_EQ(hubs.size(), 2u);
  const uint8_t deep[] = {1, 2, 4, 1, 5}, shallow[] = {3};
  const usb::Location deep_at = usb::PackLocation(1, deep, 5);
  const usb::Location shallow_at = usb::PackLocation(1, shallow, 1);
  EXPECT_EQ(hubs[0].location_a, deep_at.a);
  EXPECT_EQ(hubs[0].location_b, deep_at.b);
  EXPECT_EQ(hubs[1].location_a, shallow_at.a);
  EXPECT_EQ(hubs[1].location_b, shallow_at.b);
  EXPECT_EQ(hubs[0].speed, 2u);
  EXPECT_EQ(hubs[1].speed, 3u);
  EXPECT_EQ(hubs[1].address, bus_->AddressOf(0));
}

TEST_F(UsbHubTest, VendorRequestsAndFlashTransfersGoOutInPiecesOfAtMost4096Bytes) {
  Serve(BenchLayout{1, false, true}, {{2}});
  std::unique_ptr<HubClient> hub = OpenHub(0);
  ASSERT_NE(hub, nullptr);
  uint8_t status[32] = {};
  ASSERT_EQ(hub->Status(status, 32), p::kOk);
  EXPECT_EQ(status[0] << 8 | status[1], p::kMakerVendorId);
  ASSERT_EQ(hub->VendorCommands(1), p::kOk);
  std::vector<uint8_t> bytes(10000);
  std::mt19937 random(7);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
  ASSERT_EQ(hub->EraseFlash(p::kEraseModeChip, 1000), p::kOk);
  ASSERT_EQ(hub->WriteFlash(0x100, bytes.data(), 10000), p::kOk);
  std::vector<uint8_t> back(10000);
  ASSERT_EQ(hub->ReadFlash(0x100, back.data(), 10000), p::kOk);
  EXPECT_EQ(back, bytes);
  EXPECT_EQ(bus_->LongestTransfer(), usb::kMaxControlData);
  // A request the hub refuses is a stall, told apart from a failed transfer.
  uint8_t none[8];
  EXPECT_EQ(hub->ReadEeprom(126, none, 8), p::kRefused);
  // Bridge page data longer than one transfer queues in pieces; other long pass-through cannot.
  std::vector<uint8_t> page(5000, 0x5A);
  const uint8_t other[8] = {0x40, 0xC6, 0x60, 0, 0, 0, 0x88, 0x13};
  EXPECT_EQ(hub->Raw(other, page.data(), false, true), p::kInvalidArgument);
}

// A busy poll lost on the wire is polled again; sending the erase again would be refused by the
// busy hub or erase it twice.
TEST_F(UsbHubTest, AnEraseWhosePollFailsOnceIsNotSentAgain) {
  Serve(BenchLayout{1, false, true}, {{2}}, [&] { Set(-1, "EraseMs", "40"); });
  std::unique_ptr<HubClient> hub = OpenHub(0);
  ASSERT_NE(hub, nullptr);
  ASSERT_EQ(hub->VendorCommands(1), p::kOk);
  bus_->FailTransfer(0, 2, -EPROTO);  // the erase goes through, its first poll does not
  EXPECT_EQ(hub->EraseFlash(p::kEraseModeChip, 2000), p::kOk);
  uint8_t busy = 1;
  const uint8_t poll[8] = {0xC0, p::kFlashBusy, 0, 0, 0, 0, 1, 0};
  EXPECT_EQ(hub->device().Control(poll, &busy), p::kOk);
  EXPECT_EQ(busy, 0);
}

// The hub answers a reset by restarting, possibly before the status stage is through. Either
// way it is one request, and the hub counts as back only at a new address.
TEST_F(UsbHubTest, AResetIsOneRequestAndTheHubReturnsAtANewAddress) {
  Serve(BenchLayout{}, {{2}});
  for (int status : {0, -EPROTO, -EPIPE}) {
    SCOPED_TRACE(status);
    bus_->SetResetStatus(status);
    const uint8_t before = bus_->AddressOf(0);
    const int requests = bus_->ResetRequests();
    const int resets = Resets(0);
    std::unique_ptr<HubClient> hub = OpenHub(0);
    ASSERT_NE(hub, nullptr);
    ASSERT_EQ(hub->VendorCommands(1), p::kOk);
    EXPECT_EQ(hub->SoftwareReset(), p::kOk);
    EXPECT_EQ(bus_->ResetRequests(), requests + 1);
    EXPECT_EQ(Resets(0), resets + 1);
    uint32_t speed = 0;
    EXPECT_EQ(hub->device().Speed(&speed), p::kNoDevice);
    EXPECT_EQ(hub->device().Close(), p::kNoDevice);
    // On a loaded machine the new device can be listed a moment before the
    // old one has gone, or before it can be opened: wait for both.
    std::vector<HubIdentity> hubs;
    std::unique_ptr<HubClient> back;
    for (int i = 0; i < 100 && !back; ++i) {
      hubs = WaitForHubs(1);
      if (hubs.size() == 1 && hubs[0].address != before) back = OpenHub(0);
      if (!back) bus_->Settle();
    }
    ASSERT_EQ(hubs.size(), 1u);
    EXPECT_NE(hubs[0].address, before);
    ASSERT_NE(back, nullptr);
    uint8_t block[32];
    EXPECT_EQ(back->Status(block, 32), p::kOk);
  }
  bus_->SetResetStatus(0);
}

TEST_F(UsbHubTest, AResetThatTheHubRefusesFailsWithoutLosingTheHub) {
  timings_.leave = std::chrono::milliseconds(100);  // a stall may still be a reset: waited for
  Serve(BenchLayout{}, {{2}});
  std::unique_ptr<HubClient> hub = OpenHub(0);
  ASSERT_NE(hub, nullptr);
  EXPECT_EQ(hub->SoftwareReset(), p::kRefused);  // vendor commands are off
  uint8_t block[32];
  EXPECT_EQ(hub->Status(block, 32), p::kOk);
}

TEST_F(UsbHubTest, AHubUnpluggedDuringATransferIsGoneForEveryCall) {
  Serve(BenchLayout{}, {{2}});
  std::unique_ptr<HubClient> hub = OpenHub(0);
  ASSERT_NE(hub, nullptr);
  ASSERT_EQ(hub->VendorCommands(1), p::kOk);
  bus_->UnplugDuringTransfer(0, 2);
  std::vector<uint8_t> back(3 * usb::kMaxControlData);
  EXPECT_EQ(hub->ReadFlash(0, back.data(), static_cast<uint32_t>(back.size())), p::kNoDevice);
  uint32_t speed = 0, a = 0, b = 0;
  uint16_t vid = 0, pid = 0;
  EXPECT_EQ(hub->device().Speed(&speed), p::kNoDevice);
  EXPECT_EQ(hub->device().Ids(&vid, &pid), p::kNoDevice);
  EXPECT_EQ(hub->device().Location(&a, &b), p::kNoDevice);
  EXPECT_TRUE(WaitForHubs(0).empty());
}

// usbfs lets go of a device that leaves a moment before sysfs does, and an open meanwhile fails
// as an I/O error. That is the hub leaving, not a hub that is there and cannot be opened: the
// open is tried again while sysfs still shows the device, and once sysfs shows it gone nothing is
// reported.
TEST_F(UsbHubTest, ADeviceThatUsbfsLetsGoOfBeforeSysfsDoesIsGoneNotFailed) {
  Serve(BenchLayout{}, {{2}});
  bus_->RefuseOpenAsLeaving(0);
  std::thread leave([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::string error;
    EXPECT_TRUE(bench().Plug(0, false, &error)) << error;
  });
  OpenProblem problem;
  std::unique_ptr<Device> device = usb().Open(0, &problem);
  leave.join();
  EXPECT_EQ(device, nullptr);
  EXPECT_EQ(problem.kind, OpenProblem::kNone) << problem.hub;
}

TEST_F(UsbHubTest, AHubWithoutPermissionIsNamedNotMissingAndHidesNoOther) {
  Serve(BenchLayout{2}, {{2}, {3}});
  if (!bus_->DenyAccess(0)) GTEST_SKIP() << "no device node can refuse this user here";
  bus_->Settle();
  OpenProblem problem;
  EXPECT_EQ(OpenHub(0, &problem), nullptr);
  EXPECT_EQ(problem.kind, OpenProblem::kNoPermission);
  EXPECT_EQ(problem.hub.rfind("bus 1, port 2 (/dev/bus/usb/001/", 0), 0u) << problem.hub;
  EXPECT_NE(OpenHub(1), nullptr);
}

// A clock whose first sleep (the transport's wait for a permission) holds until the test lets
// it go, so that the test knows the wait is under way; later sleeps are real ones.
class GateClock final : public Clock {
 public:
  uint64_t NowMs() override { return SystemClock().NowMs(); }
  void SleepMs(uint32_t ms) override {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      if (!sleeping_) {
        sleeping_ = true;
        cv_.notify_all();
        cv_.wait_for(lock, std::chrono::seconds(20), [&] { return open_; });
      }
    }
    SystemClock().SleepMs(ms);
  }
  bool WaitForSleeper() {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, std::chrono::seconds(20), [&] { return sleeping_; });
  }
  void Open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool sleeping_ = false;
  bool open_ = false;
};

// After a hub enumerates again, udev may not have given its new node to the user yet, so its
// open is tried again for a while. Meanwhile the gang's other hubs open as usual: the wait
// holds no lock that their opens need.
TEST_F(UsbHubTest, AHubWaitingForItsPermissionHoldsUpNoOtherHubsOpen) {
  GateClock gate;
  timings_.clock = &gate;
  Serve(BenchLayout{2}, {{2}, {3}});
  const std::vector<HubIdentity> hubs = WaitForHubs(2);
  ASSERT_EQ(hubs.size(), 2u);
  ASSERT_NE(OpenHub(0), nullptr);  // the address the transport has seen at that port
  if (!bus_->DenyAccess(0)) GTEST_SKIP() << "no device node can refuse this user here";
  ASSERT_TRUE(WaitForHubsWithout(2, hubs[0].address));

  HubLocks locks;
  OpenProblem waited;
  std::unique_ptr<Device> refused;
  std::thread waiting([&] {
    uint32_t index = 0;
    refused =
        OpenLockedAt(usb(), locks, hubs[0].location_a, hubs[0].location_b, 0, &index, &waited);
  });
  ASSERT_TRUE(gate.WaitForSleeper()) << "the open never waited for its permission";

  std::mutex lock;
  std::condition_variable cv;
  bool opened = false;
  std::unique_ptr<Device> other;
  std::thread other_hub([&] {
    uint32_t index = 0;
    OpenProblem problem;
    std::unique_ptr<Device> d =
        OpenLockedAt(usb(), locks, hubs[1].location_a, hubs[1].location_b, 0, &index, &problem);
    std::lock_guard<std::mutex> guard(lock);
    other = std::move(d);
    opened = true;
    cv.notify_all();
  });
  bool opened_while_waiting;
  {
    // Bounded: a hub held up by the wait opens only once the gate is let go below.
    std::unique_lock<std::mutex> guard(lock);
    opened_while_waiting = cv.wait_for(guard, std::chrono::seconds(10), [&] { return opened; });
  }
  gate.Open();
  other_hub.join();
  waiting.join();
  EXPECT_TRUE(opened_while_waiting) << "the other hub waited for the first one's permission";
  ASSERT_NE(other, nullptr);
  uint8_t block[32];
  EXPECT_EQ(HubClient(std::shared_ptr<Device>(std::move(other))).Status(block, 32), p::kOk);
  EXPECT_EQ(refused, nullptr);
  EXPECT_EQ(waited.kind, OpenProblem::kNoPermission);
}

TEST_F(UsbHubTest, TheTwoHalvesOfAHubArriveApart) {
  Serve(BenchLayout{2}, {{2}, {3}}, [&] { Set(1, "Speed", "2"); });
  std::string error;
  ASSERT_TRUE(bench().Plug(0, false, &error)) << error;
  ASSERT_EQ(WaitForHubs(1).size(), 1u);
  std::unique_ptr<HubClient> usb2 = OpenHub(0);
  ASSERT_NE(usb2, nullptr);
  ASSERT_TRUE(bench().Plug(0, true, &error)) << error;
  std::vector<HubIdentity> hubs = WaitForHubs(2);
  ASSERT_EQ(hubs.size(), 2u);
  EXPECT_EQ(hubs[0].speed, 3u);  // port 2 sorts first
  uint32_t speed = 0;
  EXPECT_EQ(usb2->device().Speed(&speed), p::kOk);  // the open half is not disturbed
  EXPECT_EQ(speed, 2u);
}

TEST_F(UsbHubTest, TheLibrarysOwnUpdatesRunOverUsb) {
  Serve(BenchLayout{}, {{1, 4}});
  HubLocks locks;
  const std::vector<uint8_t> image = emu::MakeFirmwareImage(0x3000, 0x0321, 9, 0x2F00);
  ASSERT_EQ(UpdateFirmwareById(usb(), locks, image.data(), static_cast<uint32_t>(image.size()),
                               p::kMakerVendorId, Snapshot(0).config.pid, nullptr),
            p::kOk);
  std::vector<uint8_t> flash = Dump(0, emu::MediumKind::kFlash);
  EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin()));
  EXPECT_EQ(Snapshot(0).state.fw_version, 0x0321);
  std::vector<uint8_t> efuse(p::kEfuseSize, 0);
  efuse[3] = 0x81;
  ASSERT_EQ(UpdateEfuseById(usb(), locks, efuse.data(), p::kEfuseSize, p::kMakerVendorId,
                            Snapshot(0).config.pid, nullptr),
            p::kOk);
  EXPECT_EQ(Dump(0, emu::MediumKind::kEfuse), efuse);
}

// A SuperSpeed hub is two devices on two buses; one physical hub has one location and one lock,
// those of its USB 2 side. Without a partner port the SuperSpeed half keeps its own path.
TEST_F(UsbHubTest, TheTwoHalvesOfASuperSpeedHubShareTheLocationAndLockOfTheUsb2Side) {
  for (bool peers : {true, false}) {
    SCOPED_TRACE(peers ? "linked ports" : "no partner");
    VirtualUsbBus::Usb3Hub halves;
    halves.super_bus = 2;
    halves.super_ports = {3};
    halves.usb2_bus = 1;
    halves.usb2_ports = {1, 2};
    halves.usb2_pid = 0x0621;
    halves.peers = peers;
    ServeUsb3(halves);
    std::vector<HubIdentity> hubs = WaitForHubs(2);
    ASSERT_EQ(hubs.size(), 2u);
    // Bus 1 sorts first: the USB 2 half, then the SuperSpeed half.
    EXPECT_EQ(hubs[0].speed, 2u);
    EXPECT_EQ(hubs[0].pid, 0x0621);
    EXPECT_EQ(hubs[1].speed, 3u);
    const uint8_t usb2_ports[] = {1, 2}, super_ports[] = {3};
    const usb::Location usb2_at = usb::PackLocation(1, usb2_ports, 2);
    const usb::Location super_at = peers ? usb2_at : usb::PackLocation(2, super_ports, 1);
    EXPECT_EQ(hubs[0].location_a, usb2_at.a);
    EXPECT_EQ(hubs[0].location_b, usb2_at.b);
    EXPECT_EQ(hubs[1].location_a, super_at.a);
    EXPECT_EQ(hubs[1].location_b, super_at.b);

    // Two lock tables stand for two processes.
    HubLocks first, second;
    OpenProblem problem;
    std::unique_ptr<Device> super = OpenLocked(usb(), first, 1, &problem);
    ASSERT_NE(super, nullptr);
    std::unique_ptr<Device> usb2 = OpenLocked(usb(), second, 0, &problem);
    if (peers) {
      EXPECT_EQ(usb2, nullptr);
      EXPECT_EQ(problem.kind, OpenProblem::kBusy);
      EXPECT_EQ(problem.hub.rfind("bus 1, port 1.2 (/dev/bus/usb/001/", 0), 0u) << problem.hub;
    } else {
      EXPECT_NE(usb2, nullptr);
    }
    // Both halves answer for the one hub.
    super.reset();
    std::unique_ptr<HubClient> hub = OpenHub(0);
    ASSERT_NE(hub, nullptr);
    uint8_t block[32];
    EXPECT_EQ(hub->Status(block, 32), p::kOk);
    usb_.reset();
    bus_.reset();
  }
}

// The system's clock, with the time slept through it counted.
class CountingClock final : public Clock {
 public:
  uint64_t NowMs() override { return SystemClock().NowMs(); }
  void SleepMs(uint32_t ms) override {
    slept_ += ms;
    SystemClock().SleepMs(ms);
  }
  uint64_t slept() const { return slept_.load(); }

 private:
  std::atomic<uint64_t> slept_{0};
};

// A hub that restarts without leaving the bus keeps its device; once its status block shows the
// reset, that device is the hub back, not an old one on its way out. The reset waited for it to
// leave as long as the timings say, on the transport's clock.
TEST_F(UsbHubTest, AHubThatStaysListedAfterItsResetIsOfferedOnceItShowsTheReset) {
  static CountingClock clock;  // outlives the transport, which the fixture ends
  timings_.clock = &clock;
  timings_.leave = std::chrono::milliseconds(50);
  Serve(BenchLayout{}, {{2}});
  bus_->StayAfterReset(0, true);
  const uint8_t address = bus_->AddressOf(0);
  const int resets = Resets(0);
  std::unique_ptr<HubClient> hub = OpenHub(0);
  ASSERT_NE(hub, nullptr);
  ASSERT_EQ(hub->VendorCommands(1), p::kOk);
  const uint64_t slept_before = clock.slept();
  EXPECT_EQ(hub->SoftwareReset(), p::kOk);
  EXPECT_GE(clock.slept() - slept_before, 50u) << "the wait for the hub to leave";
  EXPECT_EQ(Resets(0), resets + 1);
  uint32_t speed = 0;
  EXPECT_EQ(hub->device().Speed(&speed), p::kNoDevice);
  std::vector<HubIdentity> hubs = WaitForHubs(1);
  ASSERT_EQ(hubs.size(), 1u);
  EXPECT_EQ(hubs[0].address, address);
  std::unique_ptr<HubClient> back = OpenHub(0);
  ASSERT_NE(back, nullptr);
  uint8_t block[32];
  ASSERT_EQ(back->Status(block, 32), p::kOk);
  EXPECT_EQ(block[p::status::kResetCount], static_cast<uint8_t>(resets + 1));
}

// A hub slow to restart leaves its old device listed after the reset request: as it was
// before the reset (its status still shows the old reset count) or not answering. That device is
// not the hub back from its reset and is never offered, however often the bus is scanned, until it
// has left and the hub has come back at a new address. So too when the count before the reset could
// not be read.
TEST_F(UsbHubTest, AnOldDeviceThatLingersAfterTheResetIsNotOfferedUntilTheHubIsBack) {
  using Lingering = VirtualUsbBus::Lingering;
  struct Case {
    const char* name;
    Lingering how;
    bool count_read;  // the status block read on the handle before the reset
  };
  const Case cases[] = {
      {"as before the reset", Lingering::kAsBefore, true},
      {"as before, count before the reset unknown", Lingering::kAsBefore, false},
      {"silent", Lingering::kSilent, true},
  };
  timings_.leave = std::chrono::milliseconds(50);  // shorter than the linger: it stays listed
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Serve(BenchLayout{}, {{2}});
    bus_->LingerAfterReset(0, 600, c.how);
    const uint8_t old = bus_->AddressOf(0);
    const int resets = Resets(0);
    std::unique_ptr<HubClient> hub = OpenHub(0);
    ASSERT_NE(hub, nullptr);
    ASSERT_EQ(hub->VendorCommands(1), p::kOk);
    uint8_t block[32];
    if (c.count_read) {
      ASSERT_EQ(hub->Status(block, 32), p::kOk);
    } else {
      bus_->FailTransfer(0, 1, -EPROTO);  // the transport's own read of it, before the reset
    }
    EXPECT_EQ(hub->SoftwareReset(), p::kOk);
    EXPECT_EQ(Resets(0), resets + 1);
    int scans_while_lingering = 0;
    for (int i = 0; i < 1000; ++i) {
      const bool before = bus_->AddressOf(0) == old;
      const std::vector<HubIdentity> hubs = usb().Enumerate();
      std::unique_ptr<HubClient> opened = hubs.empty() ? nullptr : OpenHub(0);
      if (!before || bus_->AddressOf(0) != old) break;
      ++scans_while_lingering;
      EXPECT_TRUE(hubs.empty()) << "the old device at address " << hubs[0].address;
      EXPECT_EQ(opened, nullptr);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_GT(scans_while_lingering, 0) << "the old device left before it was looked at";
    ASSERT_TRUE(WaitForReturn(old));
    std::unique_ptr<HubClient> back = OpenHub(0);
    ASSERT_NE(back, nullptr);
    ASSERT_EQ(back->Status(block, 32), p::kOk);
    EXPECT_EQ(block[p::status::kResetCount], static_cast<uint8_t>(resets + 1));
    usb_.reset();
    bus_.reset();
  }
}

// Without udev events libusb's list never changes: the old device stays listed and the hub back
// from its reset is never seen, unless the list is read afresh when sysfs disagrees with it.
TEST_F(UsbHubTest, WithoutDeviceEventsTheListIsRebuiltWhenSysfsDisagrees) {
  timings_.stale_list = std::chrono::milliseconds(20);
  Serve(BenchLayout{}, {{2}});
  bus_->SilenceEvents(true);
  const uint8_t before = bus_->AddressOf(0);
  testing::internal::CaptureStderr();
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    const uint8_t address = bus_->AddressOf(0);
    std::unique_ptr<HubClient> hub = OpenHub(0);
    ASSERT_NE(hub, nullptr);
    ASSERT_EQ(hub->VendorCommands(1), p::kOk);
    EXPECT_EQ(hub->SoftwareReset(), p::kOk);
    EXPECT_EQ(hub->device().Close(), p::kNoDevice);
    ASSERT_TRUE(WaitForReturn(address));
    std::unique_ptr<HubClient> back = OpenHub(0);
    ASSERT_NE(back, nullptr);
    uint8_t block[32];
    EXPECT_EQ(back->Status(block, 32), p::kOk);
  }
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_NE(bus_->AddressOf(0), before);
  // Said once, not at every rebuild.
  const std::string notice = "QsHubLib: libusb's device list disagrees with the kernel's";
  EXPECT_EQ(said.find(notice), 0u) << said;
  EXPECT_EQ(said.find(notice, 1), std::string::npos) << said;
}

// URBs that take their time: a transfer that outlasts its time-out is discarded and reported as
// a time-out, and the hub answers the next one; a reset's URB is reaped before the hub leaves.
TEST_F(UsbHubTest, ASlowTransferTimesOutIsDiscardedAndTheHubAnswersTheNext) {
  timings_.transfer_ms = 40;
  Serve(BenchLayout{}, {{2}});
  std::unique_ptr<HubClient> hub = OpenHub(0);
  ASSERT_NE(hub, nullptr);
  uint8_t block[32];
  bus_->DelayCompletion(0, 400);
  EXPECT_EQ(hub->Status(block, 32), p::kTimeout);
  EXPECT_EQ(bus_->Discarded(), 1);
  bus_->DelayCompletion(0, 5);
  EXPECT_EQ(hub->Status(block, 32), p::kOk);
  EXPECT_EQ(block[0] << 8 | block[1], p::kMakerVendorId);
  const uint8_t before = bus_->AddressOf(0);
  ASSERT_EQ(hub->VendorCommands(1), p::kOk);
  EXPECT_EQ(hub->SoftwareReset(), p::kOk);
  EXPECT_EQ(bus_->Discarded(), 1);
  EXPECT_TRUE(WaitForReturn(before));
}

// A gang update's transfers over libusb: two hubs, each written and read back by a thread of its
// own through its own handle, at the same time. Neither thread reads back before both have
// written their image, so the two hubs' sessions are open and working at once.
TEST_F(UsbHubTest, TwoHubsAreUpdatedAtTheSameTime) {
  Serve(BenchLayout{2, false, true}, {{2}, {3}});
  const std::vector<HubIdentity> hubs = WaitForHubs(2);
  ASSERT_EQ(hubs.size(), 2u);
  std::vector<std::vector<uint8_t>> images(2, std::vector<uint8_t>(0x6000));
  for (size_t n = 0; n < 2; ++n) {
    std::mt19937 random(static_cast<uint32_t>(n + 11));
    for (uint8_t& b : images[n]) b = static_cast<uint8_t>(random());
  }
  HubLocks locks;
  std::mutex lock;
  std::condition_variable cv;
  int written = 0;
  bool met[2] = {false, false};
  auto update = [&](size_t n) {
    // By location, as a gang's hub thread finds its hub.
    std::vector<HubIdentity> now = usb().Enumerate();
    const auto at = std::find_if(now.begin(), now.end(), [&](const HubIdentity& id) {
      return id.location_a == hubs[n].location_a && id.location_b == hubs[n].location_b;
    });
    ASSERT_NE(at, now.end());
    OpenProblem problem;
    std::unique_ptr<Device> device =
        OpenLocked(usb(), locks, static_cast<uint32_t>(at - now.begin()), &problem);
    ASSERT_NE(device, nullptr);
    HubClient hub(std::shared_ptr<Device>(std::move(device)));
    ASSERT_EQ(hub.VendorCommands(1), p::kOk);
    ASSERT_EQ(hub.EraseFlash(p::kEraseModeChip, 1000), p::kOk);
    const std::vector<uint8_t>& image = images[n];
    for (uint32_t offset = 0; offset < image.size(); offset += 0x1000) {
      ASSERT_EQ(hub.WriteFlash(offset, image.data() + offset, 0x1000), p::kOk);
    }
    {
      std::unique_lock<std::mutex> guard(lock);
      ++written;
      cv.notify_all();
      // Bounded, so that hubs served one after the other fail the test instead of hanging it.
      met[n] = cv.wait_for(guard, std::chrono::seconds(60), [&] { return written == 2; });
    }
    std::vector<uint8_t> back(image.size());
    ASSERT_EQ(hub.ReadFlash(0, back.data(), static_cast<uint32_t>(back.size())), p::kOk);
    EXPECT_EQ(back, image);
    hub.device().Close();
  };
  std::thread first(update, 0), second(update, 1);
  first.join();
  second.join();
  EXPECT_TRUE(met[0] && met[1]) << "the hubs were not written at the same time";
  for (int n = 0; n < 2; ++n) {
    const std::vector<uint8_t> flash = Dump(n, emu::MediumKind::kFlash);
    EXPECT_TRUE(std::equal(images[n].begin(), images[n].end(), flash.begin())) << n;
  }
}

}  // namespace
}  // namespace qshub::test
