// Real hubs through libusb. Hubs are listed in a stable order (bus number, then port path) so
// that an index means the same hub on every call while nothing is plugged.
//
// What libusb, Linux usbfs and real hubs demand of us, and what this file does about it:
// - A hub that is reset leaves the bus and enumerates again at a new address. Until the kernel,
//   udev and libusb have seen it go, the old device is still listed and opens fine. So a reset is
//   one request, then a wait until the old device has gone (from libusb's list or from its port
//   in sysfs). A device that stays listed (a hub that does not re-enumerate, or a slow one) is
//   not offered again until its status block shows a new reset count, or until it has gone and
//   come back; otherwise the caller finds the hub again at a new address on the same port path.
// - A SuperSpeed hub is two devices, its SuperSpeed half and its USB 2 half, on two buses. Both
//   have one location and one lock, keyed on the USB 2 side (the `peer` link of the SuperSpeed
//   half's port), so that a hub that comes back on one half only is found at its place and a
//   second process cannot open the other half. A hub without a USB 2 partner keeps its own path.
// - libusb learns of changes from udev events. Where none come (a container, a chroot) its list
//   never changes; a list that disagrees with sysfs for longer than udev would take is built
//   afresh in a new libusb context, and the library says so once on standard error.
// - usbfs limits a control transfer to 4096 data bytes (MaxControlData); longer ones are split
//   by the protocol layer.
// - An open refused for lack of permission is reported with the hub it concerns, not mistaken
//   for a missing hub; right after an enumeration udev may not have applied its rule yet, so
//   such an open is tried again for a moment.
#include <dirent.h>
#include <libusb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <tuple>

#include "qshublib/hub_lock.h"
#include "qshublib/transport.h"
#include "qshublib/usb_rules.h"
#include "qshublib/usb_sysfs.h"

namespace qshub {
namespace {

namespace p = protocol;

// How long an open refused for lack of permission is tried again after a re-enumeration.
constexpr uint64_t kPermissionGraceMs = 1500;
constexpr uint32_t kPermissionStepMs = 100;
// How often a hub that took a reset request is looked for on its way out.
constexpr uint32_t kLeaveStepMs = 10;
// How long a device that usbfs no longer opens may still be shown by sysfs while the kernel lets
// it go, and how often it is tried meanwhile; also how often a scan looks whether udev has told
// libusb of what sysfs shows.
constexpr uint64_t kLeavingGraceMs = 500;
constexpr uint32_t kRetryStepMs = 10;
// A status read of a device that stayed listed after its reset; a hub that answers at all
// answers at once.
constexpr unsigned kStatusCheckMs = 500;
constexpr int kUnknownCount = -1;
constexpr size_t kMaxNotices = 16;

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

// Where a device sits, which enumeration of it this is, and the place of the physical hub it
// belongs to (the USB 2 side of a SuperSpeed hub, else the device's own path).
struct Place {
  usb::PortPath path;
  uint8_t address = 0;
  usb::PortPath hub;

  std::string Describe() const {
    char node[32];
    std::snprintf(node, sizeof node, "/dev/bus/usb/%03u/%03u", path.bus, address);
    return "bus " + std::to_string(path.bus) + ", port " + usb::PortPathText(path.ports) + " (" +
           node + ")";
  }
  std::string LockName() const {
    return "hub-" + std::to_string(hub.bus) + "-" + usb::PortPathText(hub.ports);
  }
  bool SameDevice(const Place& o) const { return path == o.path && address == o.address; }
};

// One libusb context and its device list. When the list has to be built afresh a new session
// replaces it; the old one lives on until the last device taken from it is let go.
struct Session {
  libusb_context* ctx = nullptr;
  Session() = default;
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  ~Session() {
    if (ctx) libusb_exit(ctx);
  }
};

// A device of a session, held with its session.
class DeviceRef {
 public:
  DeviceRef(std::shared_ptr<Session> session, libusb_device* dev)
      : session_(std::move(session)), dev_(libusb_ref_device(dev)) {}
  ~DeviceRef() { libusb_unref_device(dev_); }
  DeviceRef(const DeviceRef&) = delete;
  DeviceRef& operator=(const DeviceRef&) = delete;

  libusb_device* get() const { return dev_; }
  const std::shared_ptr<Session>& session() const { return session_; }

 private:
  std::shared_ptr<Session> session_;  // declared first: the context outlives the reference
  libusb_device* dev_;
};

struct Found {
  libusb_device* dev = nullptr;
  Place place;
  HubIdentity id;
};

// One scan: the session's list and the maker's hubs on it. The list is freed with the scan.
struct Listing {
  std::shared_ptr<Session> session;  // declared first: outlives the list
  libusb_device** list = nullptr;
  ssize_t count = 0;
  std::vector<Found> found;

  Listing() = default;
  Listing(const Listing&) = delete;
  Listing& operator=(const Listing&) = delete;
  ~Listing() { Free(); }
  void Free() {
    if (list) libusb_free_device_list(list, 1);
    list = nullptr;
    count = 0;
    found.clear();
  }
};

// Whether a session's list holds the device. Does not wait for the transport's scans.
bool Listed(const DeviceRef& ref) {
  libusb_device** list = nullptr;
  ssize_t n = libusb_get_device_list(ref.session()->ctx, &list);
  bool listed = false;
  for (ssize_t i = 0; i < n && !listed; ++i) listed = list[i] == ref.get();
  if (list) libusb_free_device_list(list, 1);
  return listed;
}

// The reset count of a device's status block, read on a handle of its own; kUnknownCount when
// the hub does not answer.
int ReadResetCount(libusb_device_handle* handle, unsigned timeout_ms) {
  uint8_t block[p::kStatusSize] = {};
  const int rc = libusb_control_transfer(handle, p::kRequestTypeIn, p::kStatus, 0, 0, block,
                                         sizeof block, timeout_ms);
  return rc > static_cast<int>(p::status::kResetCount) ? block[p::status::kResetCount]
                                                       : kUnknownCount;
}

class UsbTransport;

class UsbDevice final : public Device {
 public:
  UsbDevice(std::shared_ptr<UsbTransport> transport, std::unique_ptr<DeviceRef> ref,
            libusb_device_handle* handle, const Found& found)
      : transport_(std::move(transport)),
        ref_(std::move(ref)),
        handle_(handle),
        place_(found.place),
        id_(found.id) {}
  ~UsbDevice() override { Close(); }

  // Answers from what the scan saw, without waiting for a transfer that may be running; a hub
  // that has left the bus since is told by the device list and by sysfs.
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
  // The device address the kernel gave this enumeration, with the bus, so that an address
  // reused on another bus never reads as the same enumeration.
  uint32_t Enumeration() const override {
    return (uint32_t{place_.path.bus} << 8) | place_.address;
  }

 private:
  bool Attached();
  p::Status FinishReset(int rc);

  std::shared_ptr<UsbTransport> transport_;
  std::unique_ptr<DeviceRef> ref_;
  std::mutex mutex_;  // one transfer at a time; never taken by the calls without a transfer
  libusb_device_handle* handle_;
  const Place place_;
  const HubIdentity id_;
  int reset_count_ = kUnknownCount;  // under mutex_: the count of the last status block read
  std::atomic<bool> gone_{false};
};

class UsbTransport final : public Transport, public std::enable_shared_from_this<UsbTransport> {
 public:
  explicit UsbTransport(const UsbTimings& timings)
      : timings_(timings), clock_(timings.clock ? *timings.clock : SystemClock()) {}
  ~UsbTransport() override {
    // The exclusions hold devices of the sessions: let them go before the sessions end.
    excluded_.clear();
  }

  std::vector<HubIdentity> Enumerate() override {
    std::vector<HubIdentity> out;
    std::lock_guard<std::mutex> lock(mutex_);
    Listing scan;
    Scan(&scan);
    for (const Found& f : scan.found) out.push_back(f.id);
    return out;
  }

  // The scan is made under the lock, the open without it: an open may wait for its permission,
  // and the threads of a gang open their own hubs meanwhile. The scan's list holds its devices
  // and their session until it is freed.
  std::unique_ptr<Device> Open(uint32_t index, OpenProblem* problem) override {
    Listing scan;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      Scan(&scan);
    }
    if (index >= scan.found.size()) return nullptr;
    return OpenFound(scan.session, scan.found[index], problem);
  }

  // Chooses the hub by its place and opens it within one scan, so that another hub leaving or
  // coming back in between cannot take its index.
  std::unique_ptr<Device> OpenAt(uint32_t a, uint32_t b, uint32_t from, uint32_t* index,
                                 OpenProblem* problem) override {
    Listing scan;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      Scan(&scan);
    }
    for (uint32_t i = from; i < scan.found.size(); ++i) {
      const Found& f = scan.found[i];
      if (f.id.location_a != a || f.id.location_b != b) continue;
      std::unique_ptr<Device> device = OpenFound(scan.session, f, problem);
      if (device) *index = i;
      return device;
    }
    return nullptr;
  }

  std::string Problem() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return problem_;
  }

  std::string LockFolder() override { return SystemLockFolder(); }
  // A device node appears and goes with its device, whether or not udev runs.
  std::vector<std::string> WatchFolders() override {
    std::vector<std::string> folders{"/dev/bus/usb"};
    if (DIR* dir = opendir("/dev/bus/usb")) {
      while (const dirent* entry = readdir(dir)) {
        if (entry->d_name[0] != '.')
          folders.push_back(std::string("/dev/bus/usb/") + entry->d_name);
      }
      closedir(dir);
    }
    return folders;
  }

  Clock& clock() override { return clock_; }

  std::string TakeNotice() override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (notices_.empty()) return std::string();
    std::string notice = std::move(notices_.front());
    notices_.pop_front();
    return notice;
  }

  const UsbTimings& timings() const { return timings_; }

  // Whether the device is still where it was opened: listed by its session, and, where sysfs
  // can be read, at its port with its address (a list without udev events never lets it go).
  bool StillThere(const DeviceRef& ref, const Place& place) {
    if (!Listed(ref)) return false;
    return !sysfs_.Readable() || sysfs_.AddressAt(place.path) == place.address;
  }

  // Waits until the device has gone; false when it is still there after `limit`.
  bool WaitUntilGone(const DeviceRef& ref, const Place& place, std::chrono::milliseconds limit) {
    const uint64_t deadline = clock_.NowMs() + static_cast<uint64_t>(limit.count());
    while (StillThere(ref, place)) {
      if (clock_.NowMs() >= deadline) return false;
      clock_.SleepMs(kLeaveStepMs);
    }
    return true;
  }

  // A device that accepted a reset but is still listed may be on its way out, and must not be
  // found again as if it were the hub back from its reset, until it shows that it is:
  // `reset_count` is the count its status block showed before the reset.
  void Exclude(std::shared_ptr<Session> session, libusb_device* dev, const Place& place,
               int reset_count) {
    std::lock_guard<std::mutex> lock(excluded_mutex_);
    excluded_.push_back(
        Excluded{std::make_unique<DeviceRef>(std::move(session), dev), place, reset_count});
  }

 private:
  struct Excluded {
    std::unique_ptr<DeviceRef> ref;
    Place place;
    int reset_count = kUnknownCount;
  };

  bool Start() {
    if (session_) return true;
    session_ = NewSession();
    if (!session_) return false;
    problem_.clear();
    return true;
  }

  std::shared_ptr<Session> NewSession() {
    auto session = std::make_shared<Session>();
    int rc = libusb_init(&session->ctx);
    if (rc != 0) {
      // Tried again at the next scan: the cause (no usbfs, no udev yet) may pass.
      session->ctx = nullptr;
      problem_ = std::string("libusb cannot start: ") + libusb_error_name(rc);
      return nullptr;
    }
    return session;
  }

  // Called without mutex_, which it takes only to read and note the address last opened.
  std::unique_ptr<Device> OpenFound(const std::shared_ptr<Session>& session, const Found& f,
                                    OpenProblem* problem) {
    libusb_device_handle* handle = nullptr;
    int rc = libusb_open(f.dev, &handle);
    if (rc == LIBUSB_ERROR_ACCESS && ReEnumerated(f.place)) {
      const uint64_t deadline = clock_.NowMs() + kPermissionGraceMs;
      while (rc == LIBUSB_ERROR_ACCESS && clock_.NowMs() < deadline) {
        clock_.SleepMs(kPermissionStepMs);
        rc = libusb_open(f.dev, &handle);
      }
    }
    if (rc == LIBUSB_ERROR_ACCESS) {
      problem->kind = OpenProblem::kNoPermission;
      problem->hub = f.place.Describe();
      return nullptr;
    }
    // libusb reports an open that usbfs refused with ENODEV (a device on its way out) as an
    // I/O error. sysfs tells that case from a real failure, once the kernel has finished letting
    // the device go, which follows within moments: until then the open is tried again.
    if (rc == LIBUSB_ERROR_IO && sysfs_.Readable()) {
      const uint64_t deadline = clock_.NowMs() + kLeavingGraceMs;
      while (rc == LIBUSB_ERROR_IO && sysfs_.AddressAt(f.place.path) == f.place.address &&
             clock_.NowMs() < deadline) {
        clock_.SleepMs(kRetryStepMs);
        rc = libusb_open(f.dev, &handle);
      }
      if (rc == LIBUSB_ERROR_IO && sysfs_.AddressAt(f.place.path) != f.place.address) {
        rc = LIBUSB_ERROR_NO_DEVICE;
      }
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
    {
      std::lock_guard<std::mutex> lock(mutex_);
      seen_[PathKey(f.place)] = f.place.address;
    }
    return std::make_unique<UsbDevice>(shared_from_this(),
                                       std::make_unique<DeviceRef>(session, f.dev), handle, f);
  }

  static std::vector<uint8_t> PathKey(const Place& place) {
    std::vector<uint8_t> key{place.path.bus};
    key.insert(key.end(), place.path.ports.begin(), place.path.ports.end());
    return key;
  }

  // Whether this device is a hub seen before at another address on the same port path.
  bool ReEnumerated(const Place& place) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = seen_.find(PathKey(place));
    return it != seen_.end() && it->second != place.address;
  }

  // The maker's hubs of the current session's list, with their places, excluded ones included.
  void List(Listing* scan) {
    scan->Free();
    scan->session = session_;
    scan->count = libusb_get_device_list(session_->ctx, &scan->list);
    for (ssize_t i = 0; i < scan->count; ++i) {
      libusb_device* dev = scan->list[i];
      libusb_device_descriptor desc;
      if (libusb_get_device_descriptor(dev, &desc) != 0) continue;
      if (desc.idVendor != p::kMakerVendorId || desc.bDeviceClass != LIBUSB_CLASS_HUB) continue;
      uint8_t ports[usb::kMaxPortDepth];
      int depth = libusb_get_port_numbers(dev, ports, sizeof ports);
      if (depth < 0) depth = 0;
      Found f;
      f.dev = dev;
      f.place.path.bus = libusb_get_bus_number(dev);
      f.place.path.ports.assign(ports, ports + depth);
      f.place.address = libusb_get_device_address(dev);
      f.place.hub = f.place.path;
      f.id.vid = desc.idVendor;
      f.id.pid = desc.idProduct;
      f.id.speed = SpeedCode(dev, desc);
      f.id.address = f.place.address;
      scan->found.push_back(std::move(f));
    }
  }

  using Seen = std::set<std::tuple<uint8_t, std::vector<uint8_t>, uint8_t>>;

  // Whether the list shows the maker's hubs where sysfs has them, at the same addresses; what
  // sysfs has in *kernel.
  bool AgreesWithSysfs(const Listing& scan, Seen* kernel) {
    if (!sysfs_.Readable()) return true;
    Seen listed;
    for (const Found& f : scan.found)
      listed.emplace(f.place.path.bus, f.place.path.ports, f.place.address);
    for (const usb::Sysfs::Listed& k : sysfs_.HubsOf(p::kMakerVendorId))
      kernel->emplace(k.path.bus, k.path.ports, k.address);
    return listed == *kernel;
  }

  // Lists again in a new session when the list disagrees with sysfs for longer than udev would
  // take to tell libusb. udev tells libusb of a device only once it has run its rules for it,
  // which can take a good while after the kernel shows it (seen: most of a second on a busy
  // machine): the scan waits for that, within the stale-list time, so that a hub that is back
  // from its reset is found at this look and not one Wait Time later. Once a wait has gone
  // unanswered, later disagreements are read afresh at once. A disagreement that a fresh list
  // did not end (a device libusb cannot read) is not read afresh again until sysfs changes.
  void RebuildIfStale(Listing* scan) {
    Seen kernel;
    if (AgreesWithSysfs(*scan, &kernel) || (rebuilt_for_ && kernel == *rebuilt_for_)) return;
    if (!events_missing_) {
      const uint64_t deadline = clock_.NowMs() + static_cast<uint64_t>(timings_.stale_list.count());
      while (clock_.NowMs() < deadline) {
        clock_.SleepMs(kRetryStepMs);
        List(scan);
        kernel.clear();
        if (AgreesWithSysfs(*scan, &kernel)) return;
      }
    }
    std::shared_ptr<Session> fresh = NewSession();
    if (!fresh) return;
    const bool udev = sysfs_.UdevRunning();
    if (!udev) events_missing_ = true;
    if (!told_rebuild_ && !udev) {
      told_rebuild_ = true;
      std::fprintf(stderr,
                   "QsHubLib: libusb's device list disagrees with the kernel's (sysfs); no udev "
                   "events reach this process (a container or chroot?), so the list is read "
                   "afresh whenever it does\n");
    }
    // Every time for the trace, which tells when it happened.
    if (notices_.size() == kMaxNotices) notices_.pop_front();
    notices_.push_back("USB device list read afresh: libusb listed " +
                       std::to_string(scan->found.size()) + " of the maker's hubs, sysfs " +
                       std::to_string(kernel.size()) +
                       (udev ? " (udev was slow to tell libusb)" : " (no udev events?)"));
    rebuilt_for_ = kernel;
    session_ = std::move(fresh);
    List(scan);
  }

  // Whether a listed device is an excluded one still on its way out. Forgets exclusions whose
  // device has shown its reset (a new reset count) or has left the list.
  bool StillExcluded(const Listing& scan, const Found& f) {
    std::lock_guard<std::mutex> lock(excluded_mutex_);
    for (auto it = excluded_.begin(); it != excluded_.end(); ++it) {
      // Within one session a device that went and came back is a new libusb device; across a
      // rebuilt list only the place can tell.
      const bool same = it->ref->session() == scan.session ? it->ref->get() == f.dev
                                                           : it->place.SameDevice(f.place);
      if (!same) continue;
      if (it->reset_count == kUnknownCount) return true;
      libusb_device_handle* handle = nullptr;
      if (libusb_open(f.dev, &handle) != 0) return true;
      const int count = ReadResetCount(handle, kStatusCheckMs);
      libusb_close(handle);
      if (count == kUnknownCount || count == it->reset_count) return true;
      excluded_.erase(it);
      return false;
    }
    return false;
  }

  void ForgetExcludedNotIn(const Listing& scan) {
    std::lock_guard<std::mutex> lock(excluded_mutex_);
    excluded_.erase(std::remove_if(excluded_.begin(), excluded_.end(),
                                   [&](const Excluded& e) {
                                     for (const Found& f : scan.found) {
                                       const bool same = e.ref->session() == scan.session
                                                             ? e.ref->get() == f.dev
                                                             : e.place.SameDevice(f.place);
                                       if (same) return false;
                                     }
                                     return true;
                                   }),
                    excluded_.end());
  }

  // The maker's hubs on the bus, sorted by bus and port path, in *scan.
  void Scan(Listing* scan) {
    if (!Start()) return;
    List(scan);
    RebuildIfStale(scan);
    ForgetExcludedNotIn(*scan);
    std::vector<Found> offered;
    const bool kernel_known = sysfs_.Readable();
    for (Found& f : scan->found) {
      // A device that the kernel has already let go of, while libusb has not heard yet, cannot
      // be opened (usbfs answers ENODEV): it is not offered, as if libusb knew.
      if (kernel_known && sysfs_.AddressAt(f.place.path) != f.place.address) continue;
      if (StillExcluded(*scan, f)) continue;
      if (f.id.speed == 3) sysfs_.Usb2Partner(f.place.path, &f.place.hub);
      const usb::Location loc = usb::PackLocation(f.place.hub.bus, f.place.hub.ports.data(),
                                                  static_cast<int>(f.place.hub.ports.size()));
      f.id.location_a = loc.a;
      f.id.location_b = loc.b;
      offered.push_back(std::move(f));
    }
    std::sort(offered.begin(), offered.end(), [](const Found& a, const Found& b) {
      return std::tie(a.place.path.bus, a.place.path.ports) <
             std::tie(b.place.path.bus, b.place.path.ports);
    });
    scan->found = std::move(offered);
  }

  const UsbTimings timings_;
  Clock& clock_;
  const usb::Sysfs sysfs_;
  std::mutex mutex_;
  std::shared_ptr<Session> session_;  // under mutex_; replaced when the list is rebuilt
  std::string problem_;
  std::map<std::vector<uint8_t>, uint8_t> seen_;  // under mutex_: port path → address opened last
  bool events_missing_ = false;                   // under mutex_: no udev events come
  std::optional<Seen>
      rebuilt_for_;  // under mutex_: what sysfs showed when the list was last read afresh
  bool told_rebuild_ = false;
  std::deque<std::string> notices_;  // under mutex_
  std::mutex excluded_mutex_;
  std::vector<Excluded> excluded_;
};

bool UsbDevice::Attached() {
  if (gone_.load()) return false;
  if (transport_->StillThere(*ref_, place_)) return true;
  gone_.store(true);
  return false;
}

p::Status UsbDevice::Control(const uint8_t setup[8], uint8_t* data) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!handle_ || gone_.load()) return p::kNoDevice;
  const p::Setup s = p::DecodeSetup(setup);
  if (s.length > usb::kMaxControlData) return p::kInvalidArgument;  // the caller splits
  const unsigned timeout = transport_->timings().transfer_ms;
  if (IsResetRequest(s) && reset_count_ == kUnknownCount) {
    // The count before the reset tells a hub that stays listed after it from one that has
    // not reset yet.
    reset_count_ = ReadResetCount(handle_, timeout);
  }
  int rc = libusb_control_transfer(handle_, s.request_type, s.request, s.value, s.index, data,
                                   s.length, timeout);
  if (IsResetRequest(s)) return FinishReset(rc);
  if (rc == LIBUSB_ERROR_NO_DEVICE) gone_.store(true);
  if (s.request_type == p::kRequestTypeIn && s.request == p::kStatus &&
      rc > static_cast<int>(p::status::kResetCount)) {
    reset_count_ = data[p::status::kResetCount];
  }
  return usb::TransferStatus(rc, s.length);
}

// A reset request is sent once. Whether it worked is told by the hub leaving the bus, not by the
// status stage, which the restarting hub may never finish.
p::Status UsbDevice::FinishReset(int rc) {
  if (!usb::ResetMayHaveHappened(rc)) return usb::TransferStatus(rc, 0);
  if (transport_->WaitUntilGone(*ref_, place_, transport_->timings().leave)) {
    gone_.store(true);
    return p::kOk;
  }
  if (rc < 0) return usb::TransferStatus(rc, 0);
  // Accepted but still listed: the hub is slow to leave, or stays. Until it shows its reset it
  // must not be taken for itself back.
  gone_.store(true);
  transport_->Exclude(ref_->session(), ref_->get(), place_, reset_count_);
  return p::kOk;
}

}  // namespace

std::shared_ptr<Transport> MakeUsbTransport(const UsbTimings& timings) {
  return std::make_shared<UsbTransport>(timings);
}

}  // namespace qshub
