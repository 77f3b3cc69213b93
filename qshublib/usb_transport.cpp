// Real hubs through libusb. Hubs are listed in a stable order (bus number, then port path) so
// that an index means the same hub on every call while nothing is plugged.
#include <libusb.h>

#include <algorithm>
#include <memory>
#include <mutex>

#include "qshublib/transport.h"

namespace qshub {
namespace {

namespace p = protocol;

constexpr unsigned kTransferTimeoutMs = 5000;

p::Status FromLibusb(int rc) {
  switch (rc) {
    case LIBUSB_ERROR_NO_DEVICE:
    case LIBUSB_ERROR_NOT_FOUND:
      return p::kNoDevice;
    case LIBUSB_ERROR_PIPE:
      return p::kRefused;
    case LIBUSB_ERROR_TIMEOUT:
      return p::kTimeout;
    case LIBUSB_ERROR_INVALID_PARAM:
      return p::kInvalidArgument;
    default:
      return rc >= 0 ? p::kOk : p::kIoError;
  }
}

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

struct Found {
  libusb_device* dev = nullptr;
  HubIdentity id;
  std::vector<uint8_t> path;  // bus, then ports
};

// Port path packed into 32 bits: one byte per level for the first four levels; deeper levels
// are folded into the last byte so that the value stays stable for the same port.
uint32_t PackPath(const uint8_t* ports, int n) {
  uint32_t v = 0;
  for (int i = 0; i < n; ++i) {
    if (i < 4) {
      v = (v << 8) | ports[i];
    } else {
      v ^= static_cast<uint32_t>(ports[i]) * 31u + static_cast<uint32_t>(i);
    }
  }
  return v;
}

class UsbDevice final : public Device {
 public:
  // `owner` keeps the libusb context alive for as long as the handle exists.
  UsbDevice(std::shared_ptr<void> owner, libusb_device_handle* handle, const HubIdentity& id)
      : owner_(std::move(owner)), handle_(handle), id_(id) {}
  ~UsbDevice() override { Close(); }

  p::Status Speed(uint32_t* speed) override {
    if (!Alive()) return p::kNoDevice;
    *speed = id_.speed;
    return p::kOk;
  }
  p::Status Ids(uint16_t* vid, uint16_t* pid) override {
    if (!Alive()) return p::kNoDevice;
    *vid = id_.vid;
    *pid = id_.pid;
    return p::kOk;
  }
  p::Status Location(uint32_t* a, uint32_t* b) override {
    if (!Alive()) return p::kNoDevice;
    *a = id_.location_a;
    *b = id_.location_b;
    return p::kOk;
  }
  p::Status Control(const uint8_t setup[8], uint8_t* data) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!handle_ || dead_) return p::kNoDevice;
    const p::Setup s = p::DecodeSetup(setup);
    int rc = libusb_control_transfer(handle_, s.request_type, s.request, s.value, s.index, data,
                                     s.length, kTransferTimeoutMs);
    if (rc >= 0 && rc != s.length) return p::kIoError;  // a short transfer is a failed one
    if (rc == LIBUSB_ERROR_NO_DEVICE) dead_ = true;
    // A hub that accepted a reset is about to leave the bus; this handle will not reach it again.
    if (rc >= 0 && (s.request == p::kSoftwareReset || s.request == p::kFirmwareReset ||
                    s.request == p::kResetCode))
      dead_ = true;
    return FromLibusb(rc);
  }
  p::Status Close() override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!handle_) return p::kOk;
    libusb_close(handle_);
    handle_ = nullptr;
    return dead_ ? p::kNoDevice : p::kOk;
  }

 private:
  bool Alive() {
    std::lock_guard<std::mutex> lock(mutex_);
    return handle_ && !dead_;
  }
  std::shared_ptr<void> owner_;
  std::mutex mutex_;
  libusb_device_handle* handle_;
  HubIdentity id_;
  bool dead_ = false;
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

  std::unique_ptr<Device> Open(uint32_t index) override {
    std::lock_guard<std::mutex> lock(mutex_);
    libusb_device** list = nullptr;
    std::vector<Found> found = Scan(&list);
    std::unique_ptr<Device> device;
    if (index < found.size()) {
      libusb_device_handle* handle = nullptr;
      if (libusb_open(found[index].dev, &handle) == 0)
        device = std::make_unique<UsbDevice>(shared_from_this(), handle, found[index].id);
    }
    if (list) libusb_free_device_list(list, 1);
    return device;
  }

  std::string Problem() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return problem_;
  }

 private:
  bool Start() {
    if (ctx_) return true;
    if (tried_) return false;
    tried_ = true;
    int rc = libusb_init(&ctx_);
    if (rc != 0) {
      ctx_ = nullptr;
      problem_ = std::string("libusb cannot start: ") + libusb_error_name(rc);
      return false;
    }
    return true;
  }

  // Maker's hubs on the bus, sorted by bus and port path. The caller frees *list.
  std::vector<Found> Scan(libusb_device*** list) {
    std::vector<Found> found;
    if (!Start()) return found;
    ssize_t n = libusb_get_device_list(ctx_, list);
    for (ssize_t i = 0; i < n; ++i) {
      libusb_device* dev = (*list)[i];
      libusb_device_descriptor desc;
      if (libusb_get_device_descriptor(dev, &desc) != 0) continue;
      if (desc.idVendor != p::kMakerVendorId) continue;
      uint8_t ports[8];
      int depth = libusb_get_port_numbers(dev, ports, sizeof ports);
      if (depth < 0) depth = 0;
      Found f;
      f.dev = dev;
      f.path.push_back(libusb_get_bus_number(dev));
      f.path.insert(f.path.end(), ports, ports + depth);
      f.id.vid = desc.idVendor;
      f.id.pid = desc.idProduct;
      f.id.speed = SpeedCode(dev, desc);
      f.id.location_a = libusb_get_bus_number(dev);
      f.id.location_b = PackPath(ports, depth);
      found.push_back(std::move(f));
    }
    std::sort(found.begin(), found.end(),
              [](const Found& a, const Found& b) { return a.path < b.path; });
    return found;
  }

  std::mutex mutex_;
  libusb_context* ctx_ = nullptr;
  bool tried_ = false;
  std::string problem_;
};

}  // namespace

std::shared_ptr<Transport> MakeUsbTransport() {
  return std::make_shared<UsbTransport>();
}

}  // namespace qshub
