// The transports as the library picks them: libusb without any hub, a broken bench, the change
// callback, concurrent users of one bench, and what the built QsHubLib.so keeps hidden.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_fixture.h"
#include "qshublib/transport.h"

namespace qshub::test {
namespace {

namespace p = protocol;

// A bus whose hubs, given by place, change after each scan as a script says: what a transport
// without its own choice by place sees while other hubs reset and come back.
class ShiftingBus final : public Transport {
 public:
  class Hub final : public Device {
   public:
    explicit Hub(uint32_t place) : place_(place) {}
    p::Status Speed(uint32_t* speed) override {
      *speed = 3;
      return p::kOk;
    }
    p::Status Ids(uint16_t* vid, uint16_t* pid) override {
      *vid = p::kMakerVendorId;
      *pid = 0x8620;
      return p::kOk;
    }
    p::Status Location(uint32_t* a, uint32_t* b) override {
      *a = 2;
      *b = place_;
      return p::kOk;
    }
    p::Status Control(const uint8_t*, uint8_t*) override { return p::kRefused; }
    p::Status Close() override { return p::kOk; }
    std::string Describe() const override { return "hub " + std::to_string(place_); }
    std::string LockName() const override { return "hub-" + std::to_string(place_); }

   private:
    uint32_t place_;
  };

  explicit ShiftingBus(std::vector<std::vector<uint32_t>> scans) : scans_(std::move(scans)) {}
  std::vector<HubIdentity> Enumerate() override {
    std::vector<HubIdentity> out;
    for (uint32_t place : Scan()) {
      HubIdentity id;
      id.location_a = 2;
      id.location_b = place;
      out.push_back(id);
    }
    return out;
  }
  std::unique_ptr<Device> Open(uint32_t index, OpenProblem* problem) override {
    const std::vector<uint32_t> places = Scan();
    if (index >= places.size()) return nullptr;
    if (std::count(unopenable.begin(), unopenable.end(), places[index])) {
      problem->kind = OpenProblem::kFailed;
      problem->hub = "hub " + std::to_string(places[index]);
      return nullptr;
    }
    opened.push_back(places[index]);
    return std::make_unique<Hub>(places[index]);
  }
  std::string LockFolder() override { return "/nonexistent"; }
  std::string Problem() override { return {}; }

  std::vector<uint32_t> opened;
  std::vector<uint32_t> unopenable;  // places whose open fails, as a hub's on its way out

 private:
  // Each scan takes the next bus of the script; the last one stays.
  std::vector<uint32_t> Scan() {
    const std::vector<uint32_t> places = scans_[std::min(next_, scans_.size() - 1)];
    ++next_;
    return places;
  }
  std::vector<std::vector<uint32_t>> scans_;
  size_t next_ = 0;
};

// Hub 5 is at index 1 when the bus is enumerated, but hub 3 comes back before it in time for
// the open: the hub at index 1 is then hub 3, which is let go, and hub 5 is looked up again.
TEST(TransportOpenAt, AHubThatMovedBetweenTheScansIsLookedUpAgain) {
  ShiftingBus bus({{1, 5}, {1, 3, 5}});
  uint32_t index = 0;
  OpenProblem problem;
  std::unique_ptr<Device> device = bus.OpenAt(2, 5, 0, &index, &problem);
  ASSERT_NE(device, nullptr);
  uint32_t a = 0, b = 0;
  ASSERT_EQ(device->Location(&a, &b), p::kOk);
  EXPECT_EQ(b, 5u);
  EXPECT_EQ(index, 2u);
  EXPECT_EQ(bus.opened, (std::vector<uint32_t>{3, 5}));
}

// The hub that took the index meanwhile cannot be opened (it is leaving for its reset): that is
// no failure of the hub at the place, which is looked up again and opened, with no problem told.
// A hub at the place that cannot be opened itself is a failure with its problem.
TEST(TransportOpenAt, AnotherHubThatCannotBeOpenedIsNotThePlacesFailure) {
  ShiftingBus bus({{1, 5}, {1, 3, 5}});
  bus.unopenable = {3};
  uint32_t index = 0;
  OpenProblem problem;
  std::unique_ptr<Device> device = bus.OpenAt(2, 5, 0, &index, &problem);
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(index, 2u);
  EXPECT_EQ(problem.kind, OpenProblem::kNone);

  ShiftingBus stuck({{1, 5}});
  stuck.unopenable = {5};
  EXPECT_EQ(stuck.OpenAt(2, 5, 0, &index, &problem), nullptr);
  EXPECT_EQ(problem.kind, OpenProblem::kFailed);
  EXPECT_EQ(problem.hub, "hub 5");
}

TEST(TransportOpenAt, NoHubAtThePlaceOrBeforeTheStartOpensNothing) {
  ShiftingBus bus({{1, 5}});
  uint32_t index = 7;
  OpenProblem problem;
  EXPECT_EQ(bus.OpenAt(2, 4, 0, &index, &problem), nullptr);
  EXPECT_EQ(bus.OpenAt(2, 1, 1, &index, &problem), nullptr);
  EXPECT_EQ(index, 7u);
  EXPECT_TRUE(bus.opened.empty());
}

TEST(UsbTransport, FindsOnlyTheMakersHubsAndOpensNothingPastThem) {
  unsetenv("QSHUB_BENCH");
  std::shared_ptr<Transport> usb = MakeUsbTransport();
  std::vector<HubIdentity> hubs = usb->Enumerate();
  for (const HubIdentity& h : hubs) EXPECT_EQ(h.vid, 0x2C7E);
  OpenProblem problem;
  EXPECT_EQ(usb->Open(static_cast<uint32_t>(hubs.size()), &problem), nullptr);
  EXPECT_EQ(problem.kind, OpenProblem::kNone);
  // Without a bench the C API uses the same transport; on a machine without hubs it finds none.
  uint32_t index = static_cast<uint32_t>(hubs.size());
  EXPECT_EQ(QsHub_Open(&index), 0u);
  uint32_t count = 99;
  EXPECT_EQ(QsMultiHub_Open(&count), 0);
  EXPECT_EQ(count, hubs.size());
}

TEST(BenchTransport, ABrokenOrMissingBenchHasNoHubs) {
  testing_support::TempFolder tmp;
  setenv("QSHUB_BENCH", (tmp / "missing").c_str(), 1);
  uint32_t index = 0;
  EXPECT_EQ(QsHub_Open(&index), 0u);
  tmp.WriteText("bench.ini", "[Bench]\n[Hub 0]\nSpeed=9\n");
  std::shared_ptr<Transport> t = MakeBenchTransport(tmp.path());
  EXPECT_TRUE(t->Enumerate().empty());
  EXPECT_NE(t->Problem().find("Speed must be"), std::string::npos) << t->Problem();
  setenv("QSHUB_BENCH", tmp.path().c_str(), 1);
  EXPECT_EQ(QsHub_Open(&index), 0u);
  unsetenv("QSHUB_BENCH");
}

std::atomic<int> g_changes{0};
void Changed(void*) {
  ++g_changes;
}

TEST_F(BenchTest, ChangeCallbackFiresWhenAHubLeavesOrArrives) {
  ASSERT_EQ(QsHub_SetChangeCallback(Changed, nullptr), 0);
  std::string error;
  ASSERT_TRUE(bench().Plug(0, false, &error)) << error;
  // Waits for the watcher's next look (every 250 ms); bounded so a broken watcher fails.
  for (int i = 0; i < 400 && g_changes.load() == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_GE(g_changes.load(), 1);
  EXPECT_EQ(QsHub_SetChangeCallback(nullptr, nullptr), 0);
}

// A reset between two looks of the watcher leaves the same hubs at the same places, yet the hub
// has left and come back: that is a change.
TEST_F(BenchTest, ChangeCallbackFiresForAHubThatWasResetBetweenTwoLooks) {
  QsHubHandle h = Open();
  g_changes = 0;
  ASSERT_EQ(QsHub_SetChangeCallback(Changed, nullptr), 0);
  ASSERT_EQ(QsHub_SWReset(h), 0);
  for (int i = 0; i < 400 && g_changes.load() == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_GE(g_changes.load(), 1);
  EXPECT_EQ(QsHub_SetChangeCallback(nullptr, nullptr), 0);
}

TEST_F(BenchTest, ChangeCallbackSetFromTwoThreadsAtOnceKeepsOneWatcher) {
  std::vector<std::thread> setters;
  for (int t = 0; t < 4; ++t)
    setters.emplace_back([] {
      for (int i = 0; i < 5; ++i) EXPECT_EQ(QsHub_SetChangeCallback(Changed, nullptr), 0);
    });
  for (std::thread& t : setters) t.join();
  EXPECT_EQ(QsHub_SetChangeCallback(nullptr, nullptr), 0);
}

// Several users of one bench at once, each with its own lock file handle, as separate program
// runs would be: every call is applied whole, and a fault count is used up exactly.
TEST_F(BenchTest, ConcurrentUsersShareTheBenchSafely) {
  MakeBench({2});
  Set(0, "Fail.Status", "37");
  constexpr int kThreads = 4;
  constexpr int kCalls = 25;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::shared_ptr<Transport> own = MakeBenchTransport(dir());
      OpenProblem problem;
      std::unique_ptr<Device> dev = own->Open(0, &problem);
      if (!dev) {
        failures += 1000;
        return;
      }
      for (int i = 0; i < kCalls; ++i) {
        uint8_t status[32];
        const uint8_t setup[8] = {0xC0, 0xA0, 0, 0, 0, 0, 32, 0};
        if (dev->Control(setup, status) != protocol::kOk) ++failures;
        // Each thread owns 8 EEPROM bytes; vendor commands are on for the shared hub.
        const uint8_t on[8] = {0x40, 0xA1, 1, 0, 0, 0, 0, 0};
        uint8_t none = 0;
        dev->Control(on, &none);
        uint8_t mine[8];
        for (int k = 0; k < 8; ++k) mine[k] = static_cast<uint8_t>(t * 16 + i);
        const uint8_t write[8] = {0x40, 0xB5, static_cast<uint8_t>(t * 8), 0, 0, 0, 8, 0};
        dev->Control(write, mine);
      }
      dev->Close();
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(failures.load(), 37);
  EXPECT_NE(BenchIni().find("Fail.Status=0"), std::string::npos);
  std::vector<uint8_t> eeprom = Dump(0, emu::MediumKind::kEeprom);
  for (int t = 0; t < kThreads; ++t)
    for (int k = 0; k < 8; ++k) EXPECT_EQ(eeprom[t * 8 + k], t * 16 + kCalls - 1);
}

// Which names the library must export follows from the program's own list of them
// (tests/hubaccess); here the library keeps everything else to itself.
TEST_F(BenchTest, SharedLibraryKeepsItsInternalsHidden) {
  void* so = dlopen(QSHUBLIB_SO_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(so, nullptr) << dlerror();
  EXPECT_EQ(
      dlsym(so, "_ZN5qshub3emu8BenchBusC1ENSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE"),
      nullptr)
      << "internals stay hidden";

  // The loaded copy works on its own against the same bench.
  auto open = reinterpret_cast<QsHubHandle (*)(uint32_t*)>(dlsym(so, "QsHub_Open"));
  auto status =
      reinterpret_cast<int (*)(QsHubHandle, uint8_t*, uint32_t)>(dlsym(so, "QsHub_Status"));
  auto close = reinterpret_cast<int (*)(QsHubHandle)>(dlsym(so, "QsHub_Close"));
  ASSERT_TRUE(open && status && close);
  uint32_t index = 0;
  QsHubHandle h = open(&index);
  ASSERT_NE(h, 0u);
  uint8_t block[32];
  EXPECT_EQ(status(h, block, 32), 0);
  EXPECT_EQ(block[10], 0x01);
  EXPECT_EQ(close(h), 0);
  EXPECT_EQ(dlclose(so), 0);
}

}  // namespace
}  // namespace qshub::test
