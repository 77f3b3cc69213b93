// The emulated bench as a transport: every call goes to the bench, which takes its lock and
// answers as the hub would, faults included.
#include <cstdio>
#include <memory>
#include <string>

#include "emulator/bench_bus.h"
#include "qshublib/transport.h"

namespace qshub {
namespace {

namespace p = protocol;

class BenchDevice final : public Device {
 public:
  BenchDevice(std::shared_ptr<emu::BenchBus> bench, const emu::HubInfo& info)
      : bench_(std::move(bench)), info_(info) {
    ref_.number = info.number;
    ref_.session = info.session;
  }

  p::Status Speed(uint32_t* speed) override {
    emu::HubInfo info;
    p::Status rc = bench_->Query(ref_, "Speed", &info);
    if (rc == p::kOk) *speed = info.speed;
    return rc;
  }
  p::Status Ids(uint16_t* vid, uint16_t* pid) override {
    emu::HubInfo info;
    p::Status rc = bench_->Query(ref_, "VIDPID", &info);
    if (rc == p::kOk) {
      *vid = info.vid;
      *pid = info.pid;
    }
    return rc;
  }
  p::Status Location(uint32_t* a, uint32_t* b) override {
    emu::HubInfo info;
    p::Status rc = bench_->Query(ref_, "GetLocation", &info);
    if (rc == p::kOk) {
      *a = info.location_a;
      *b = info.location_b;
    }
    return rc;
  }
  // A replaying hub that departs from its capture refuses the request; the person running the
  // program needs to know where, not only that the step failed.
  p::Status Control(const uint8_t setup[8], uint8_t* data) override {
    const p::Status rc = bench_->Transfer(ref_, setup, data);
    const std::string departure = bench_->TakeDeparture();
    if (!departure.empty()) std::fprintf(stderr, "QsHubLib: %s\n", departure.c_str());
    return rc;
  }
  p::Status Close() override { return bench_->Query(ref_, "Close", nullptr); }
  std::string Describe() const override {
    return "bench hub " + std::to_string(info_.number) + " at location " + LocationText();
  }
  // The location is what stays of a bench hub over its resets, as the port path on USB.
  std::string LockName() const override { return "hub-" + LocationText(); }
  // The bench counts a session for every enumeration of a hub.
  uint32_t Enumeration() const override { return info_.session; }

 private:
  std::string LocationText() const {
    char text[32];
    std::snprintf(text, sizeof text, "%X-%X", info_.location_a, info_.location_b);
    return text;
  }
  std::shared_ptr<emu::BenchBus> bench_;
  emu::HubInfo info_;
  emu::HubRef ref_;
};

class BenchTransport final : public Transport {
 public:
  explicit BenchTransport(const std::string& dir) : bench_(std::make_shared<emu::BenchBus>(dir)) {}

  std::vector<HubIdentity> Enumerate() override {
    std::vector<emu::HubInfo> hubs;
    std::vector<HubIdentity> out;
    if (bench_->Enumerate(&hubs) != p::kOk) return out;
    for (const emu::HubInfo& h : hubs) {
      HubIdentity id;
      id.vid = h.vid;
      id.pid = h.pid;
      id.speed = h.speed;
      id.location_a = h.location_a;
      id.location_b = h.location_b;
      id.address = h.session;
      out.push_back(id);
    }
    return out;
  }

  std::unique_ptr<Device> Open(uint32_t index, OpenProblem* /*problem: a bench hub is never
                                                                 refused*/) override {
    emu::HubInfo info;
    if (bench_->Open(index, &info) != p::kOk) return nullptr;
    return std::make_unique<BenchDevice>(bench_, info);
  }

  // Chosen and opened in one bench transaction: no other hub is opened, and none of its
  // faults is spent.
  std::unique_ptr<Device> OpenAt(uint32_t a, uint32_t b, uint32_t from, uint32_t* index,
                                 OpenProblem* /*problem: never refused*/) override {
    emu::HubInfo info;
    if (bench_->OpenAt(a, b, from, index, &info) != p::kOk) return nullptr;
    return std::make_unique<BenchDevice>(bench_, info);
  }

  std::string Problem() override { return bench_->last_error(); }
  std::string LockFolder() override { return bench_->dir(); }
  // A hub plugged, pulled or reset changes its state file or the bench's description; the
  // stored bytes of its media change with every write and tell nothing of the bus.
  std::vector<std::string> WatchFolders() override { return {bench_->dir()}; }
  bool WatchedName(const std::string& name) override {
    const auto endsWith = [&](const std::string& end) {
      return name.size() >= end.size() &&
             name.compare(name.size() - end.size(), end.size(), end) == 0;
    };
    return name == "bench.ini" || endsWith(".state");
  }

 private:
  std::shared_ptr<emu::BenchBus> bench_;
};

}  // namespace

std::shared_ptr<Transport> MakeBenchTransport(const std::string& dir) {
  return std::make_shared<BenchTransport>(dir);
}

}  // namespace qshub
