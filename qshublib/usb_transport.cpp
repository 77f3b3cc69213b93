// Real hubs through libusb. Hubs are listed in a stable order (bus number, then port path) so
// that an index means the same hub on every call while nothing is plugged.
//
// What libusb and Linux usbfs demand of us, and what this file does about it:
// - A hub that is reset leaves the bus and enumerates again at a new address. Until the kernel,
//   udev and libusb have seen it go, the old device is still listed and opens fine. So a reset is
//   one request, then a wait until the old device has left the list; an old device that is
//   still listed is never offered again, and the caller finds the hub again only at a new
//   address on the same port path.
// - usbfs limits a control transfer to 4096 data bytes (MaxControlData); longer ones are split
//   by the protocol layer.
// - An open refused for lack of permission is reported with the hub it concerns, not mistaken
//   for a missing hub; right after an enumeration udev may not have applied its rule yet, so
//   such an open is tried again for a moment.
#include <libusb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <tuple>

#include "qshublib/hub_lock.h"
#include "qshublib/transport.h"
#include "qshublib/usb_rules.h"

namespace qshub {
namespace {

namespace p = protocol;

constexpr unsigned kTransferTimeoutMs = 5000;
// How long a reset hub may take to leave the bus before a failed reset request counts as one.
constexpr auto kLeaveTimeout = std::chrono::milliseconds(2000);
// How long an open refused for lack of permission is tried again after a re-enumeration.
constexpr auto kPermissionGrace = std::chrono::milliseconds(1500);
constexpr auto kPollStep = std::chrono::milliseconds(10);
constexpr auto kPermissionStep = std::chrono::milliseconds(100);

uint32_t SpeedCode(libusb_device* dev, const libusb_device_descriptor& desc) {
  switch (libusb_get_device_speed(dev)) {
    case LIBUSB_SPEED_SUPER:
    case LIBUSB_SPEED_SUPER_PLUS:
      return 3;
    case LIBUSB_SPEED_HIGH:
      return 2;
    case LIBUSB_SPEED_FULL:
    case LIBUSB_SPEED_LOW:
      return 1;
    default:
      // Some backends cannot tell; the descriptor's USB version is the next best answer.
      return desc.bcdUSB >= 0x0300 ? 3 : desc.bcdUSB >= 0x0200 ? 2 : 1;
  }
}

bool IsResetRequest(const p::Setup& s) {
  return s.request_type == p::kRequestTypeOut &&
         (s.request == p::kSoftwareReset || s.request == p::kFirmwareReset ||
          s.request == p::kResetCode);
}

// Where a device sits and which enumeration of it this is.
struct Place {
  uint8_t bus = 0;
  std::vector<uint8_t> ports;
  uint8_t address = 0;

  std::string Describe() const {
    char node[32];
    std::snprintf(node, sizeof node, "/dev/bus/usb/%03u/%03u", bus, address);
    return "bus " + std::to_string(bus) + ", port " + usb::PortPathText(ports) + " (" + node + ")";
  }
  std::string LockName() const {
    return "hub-" + std::to_string(bus) + "-" + usb::PortPathText(ports);
  }
  bool operator<(const Place& o) const {
    return std::tie(bus, ports, address) < std::tie(o.bus, o.ports, o.address);
  }
};

struct Found {
  libusb_device* dev = nullptr;
  Place place;
  HubIdentity id;
};

class UsbTransport;

class UsbDevice final : public Device {
 public:
  UsbDevice(std::shared_ptr<UsbTransport> transport, libusb_device* dev,
            libusb_device_handle* handle, const Found& found)
      : transport_(std::move(transport)),
        dev_(libusb_ref_device(dev)),
        handle_(handle),
        place_(found.place),
        id_(found.id) {}
  ~UsbDevice() override {
    Close();
    libusb_unref_device(dev_);
  }

  // Answers from what the scan saw, without waiting for a transfer that may be running; a hub
  // that has left the bus since is told by the device list, which libusb keeps current.
  p::Status Speed(uint32_t* speed) override {
    if (!Attached()) return p::kNoDevice;
    *speed = id_.speed;
    return p::kOk;
  }
  p::Status Ids(uint16_t* vid, uint16_t* pid) override {
    if (!Attached()) return p::kNoDevice;
    *vid = id_.vid;
    *pid = id_.pid;
    return p::kOk;
  }
  p::Status Location(uint32_t* a, uint32_t* b) override {
    if (!Attached()) return p::kNoDevice;
    *a = id_.location_a;
    *b = id_.location_b;
    return p::kOk;
  }
  p::Status Control(const uint8_t setup[8], uint8_t* data) override;
  p::Status Close() override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!handle_) return p::kOk;
    libusb_close(handle_);
    handle_ = nullptr;
    return Attached() ? p::kOk : p::kNoDevice;
  }
  uint32_t MaxControlData() const override { return usb::kMaxControlData; }
  std::string Describe() const override { return place_.Describe(); }
  std::string LockName() const override { return place_.LockName(); }

 private:
  bool Attached();
  p::Status FinishReset(int rc);

  std::shared_ptr<UsbTransport> transport_;
  libusb_device* dev_;
  std::mutex mutex_;  // one transfer at a time; never taken by the calls without a transfer
  libusb_device_handle* handle_;
  const Place place_;
  const HubIdentity id_;
  std::atomic<bool> gone_{false};
};

class UsbTransport final : public Transport, public std::enable_shared_from_this<UsbTransport> {
 public:
  ~UsbTransport() override {
    if (ctx_) libusb_exit(ctx_);
  }

  std::vector<HubIdentity> Enumerate() override {
    std::vector<HubIdentity> out;
    std::lock_guard<std::mutex> lock(mutex_);
    libusb_device** list = nullptr;
    for (const Found& f : Scan(&list)) out.push_back(f.id);
    if (list) libusb_free_device_list(list, 1);
    return out;
  }

  std::unique_ptr<Device> Open(uint32_t index, OpenProblem* problem) override {
    std::lock_guard<std::mutex> lock(mutex_);
    libusb_device** list = nullptr;
    std::vector<Found> found = Scan(&list);
    std::unique_ptr<Device> device;
    if (index < found.size()) device = OpenFound(found[index], problem);
    if (list) libusb_free_device_list(list, 1);
    return device;
  }

  std::string Problem() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return problem_;
  }

  std::string LockFolder() override { return SystemLockFolder(); }

  // Whether libusb still lists the device. Does not wait for the transport's scans.
  bool Listed(libusb_device* dev) {
    libusb_device** list = nullptr;
    ssize_t n = libusb_get_device_list(ctx_, &list);
    bool listed = false;
    for (ssize_t i = 0; i < n && !listed; ++i) listed = list[i] == dev;
    if (list) libusb_free_device_list(list, 1);
    return listed;
  }

  // Waits until the device has left the list; false when it is still there after `limit`.
  bool WaitUntilGone(libusb_device* dev, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (Listed(dev)) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(kPollStep);
    }
    return true;
  }

  // A device that accepted a reset but is still listed: it is on its way out and must not be
  // found again as if it were the hub back from its reset.
  void Exclude(const Place& place) {
    std::lock_guard<std::mutex> lock(excluded_mutex_);
    excluded_.insert(place);
  }

 private:
  bool Start() {
    if (ctx_) return true;
    libusb_context* ctx = nullptr;
    int rc = libusb_init(&ctx);
    if (rc != 0) {
      // Tried again at the next scan: the cause (no usbfs, no udev yet) may pass.
      problem_ = std::string("libusb cannot start: ") + libusb_error_name(rc);
      return false;
    }
    ctx_ = ctx;
    problem_.clear();
    return true;
  }

  std::unique_ptr<Device> OpenFound(const Found& f, OpenProblem* problem) {
    libusb_device_handle* handle = nullptr;
    int rc = libusb_open(f.dev, &handle);
    if (rc == LIBUSB_ERROR_ACCESS && ReEnumerated(f.place)) {
      const auto deadline = std::chrono::steady_clock::now() + kPermissionGrace;
      while (rc == LIBUSB_ERROR_ACCESS && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(kPermissionStep);
        rc = libusb_open(f.dev, &handle);
      }
    }
    if (rc == LIBUSB_ERROR_ACCESS) {
      problem->kind = OpenProblem::kNoPermission;
      problem->hub = f.place.Describe();
      return nullptr;
    }
    if (rc != 0) {
      if (rc != LIBUSB_ERROR_NO_DEVICE && rc != LIBUSB_ERROR_NOT_FOUND) {
        problem->kind = OpenProblem::kFailed;
        problem->hub = f.place.Describe();
      }
      return nullptr;
    }
    // The device behind the node must be the one the scan saw: ask it for its ids.
    unsigned char desc[LIBUSB_DT_DEVICE_SIZE] = {};
    int n = libusb_get_descriptor(handle, LIBUSB_DT_DEVICE, 0, desc, sizeof desc);
    const uint16_t vid = static_cast<uint16_t>(desc[8] | (desc[9] << 8));
    const uint16_t pid = static_cast<uint16_t>(desc[10] | (desc[11] << 8));
    if (n != LIBUSB_DT_DEVICE_SIZE || vid != f.id.vid || pid != f.id.pid) {
      libusb_close(handle);
      if (n >= 0) {
        problem->kind = OpenProblem::kFailed;
        problem->hub = f.place.Describe();
      }
      return nullptr;
    }
    seen_[PathKey(f.place)] = f.place.address;
    return std::make_unique<UsbDevice>(shared_from_this(), f.dev, handle, f);
  }

  static std::vector<uint8_t> PathKey(const Place& place) {
    std::vector<uint8_t> key{place.bus};
    key.insert(key.end(), place.ports.begin(), place.ports.end());
    return key;
  }

  // Whether this device is a hub seen before at another address on the same port path.
  bool ReEnumerated(const Place& place) {
    auto it = seen_.find(PathKey(place));
    return it != seen_.end() && it->second != place.address;
  }

  // The maker's hubs on the bus, sorted by bus and port path. The caller frees *list.
  std::vector<Found> Scan(libusb_device*** list) {
    std::vector<Found> found;
    if (!Start()) return found;
    ssize_t n = libusb_get_device_list(ctx_, list);
    std::set<Place> listed;
    for (ssize_t i = 0; i < n; ++i) {
      libusb_device* dev = (*list)[i];
      libusb_device_descriptor desc;
      if (libusb_get_device_descriptor(dev, &desc) != 0) continue;
      if (desc.idVendor != p::kMakerVendorId || desc.bDeviceClass != LIBUSB_CLASS_HUB) continue;
      uint8_t ports[usb::kMaxPortDepth];
      int depth = libusb_get_port_numbers(dev, ports, sizeof ports);
      if (depth < 0) depth = 0;
      Found f;
      f.dev = dev;
      f.place.bus = libusb_get_bus_number(dev);
      f.place.ports.assign(ports, ports + depth);
      f.place.address = libusb_get_device_address(dev);
      listed.insert(f.place);
      if (IsExcluded(f.place)) continue;
      const usb::Location loc = usb::PackLocation(f.place.bus, ports, depth);
      f.id.vid = desc.idVendor;
      f.id.pid = desc.idProduct;
      f.id.speed = SpeedCode(dev, desc);
      f.id.location_a = loc.a;
      f.id.location_b = loc.b;
      f.id.address = f.place.address;
      found.push_back(std::move(f));
    }
    ForgetExcludedExcept(listed);
    std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
      return std::tie(a.place.bus, a.place.ports) < std::tie(b.place.bus, b.place.ports);
    });
    return found;
  }

  bool IsExcluded(const Place& place) {
    std::lock_guard<std::mutex> lock(excluded_mutex_);
    return excluded_.count(place) != 0;
  }

  // An excluded device that has left the list is gone for good: its address may come again.
  void ForgetExcludedExcept(const std::set<Place>& listed) {
    std::lock_guard<std::mutex> lock(excluded_mutex_);
    for (auto it = excluded_.begin(); it != excluded_.end();) {
      it = listed.count(*it) ? std::next(it) : excluded_.erase(it);
    }
  }

  std::mutex mutex_;
  libusb_context* ctx_ = nullptr;  // set once, under mutex_, before any device exists
  std::string problem_;
  std::map<std::vector<uint8_t>, uint8_t> seen_;  // port path → address opened last
  std::mutex excluded_mutex_;
  std::set<Place> excluded_;
};

bool UsbDevice::Attached() {
  if (gone_.load()) return false;
  if (transport_->Listed(dev_)) return true;
  gone_.store(true);
  return false;
}

p::Status UsbDevice::Control(const uint8_t setup[8], uint8_t* data) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!handle_ || gone_.load()) return p::kNoDevice;
  const p::Setup s = p::DecodeSetup(setup);
  if (s.length > usb::kMaxControlData) return p::kInvalidArgument;  // the caller splits
  int rc = libusb_control_transfer(handle_, s.request_type, s.request, s.value, s.index, data,
                                   s.length, kTransferTimeoutMs);
  if (IsResetRequest(s)) return FinishReset(rc);
  if (rc == LIBUSB_ERROR_NO_DEVICE) gone_.store(true);
  return usb::TransferStatus(rc, s.length);
}

// A reset request is sent once. Whether it worked is told by the hub leaving the bus, not by the
// status stage, which the restarting hub may never finish.
p::Status UsbDevice::FinishReset(int rc) {
  if (!usb::ResetMayHaveHappened(rc)) return usb::TransferStatus(rc, 0);
  if (transport_->WaitUntilGone(dev_, kLeaveTimeout)) {
    gone_.store(true);
    return p::kOk;
  }
  if (rc < 0) return usb::TransferStatus(rc, 0);
  // Accepted but still listed: the hub is slow to leave. It must not be taken for itself back.
  gone_.store(true);
  transport_->Exclude(place_);
  return p::kOk;
}

}  // namespace

std::shared_ptr<Transport> MakeUsbTransport() {
  return std::make_shared<UsbTransport>();
}

}  // namespace qshub
