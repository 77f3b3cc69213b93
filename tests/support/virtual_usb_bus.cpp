#include "tests/support/virtual_usb_bus.h"

#include <fcntl.h>
#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <umockdev.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>

#include "emulator/bench.h"
#include "emulator/bench_bus.h"

namespace testing_support {

namespace p = qshub::protocol;

struct VirtualUsbBus::Served {
  VirtualUsbBus* owner = nullptr;
  int hub = 0;
  uint8_t bus = 0;
  std::vector<uint8_t> ports;
  std::mutex mutex;  // the follower thread and umockdev's ioctl thread
  bool shown = false;
  bool deny = false;
  int unplug_in = 0;
  int fail_in = 0;
  int fail_status = 0;
  uint8_t address = 0;
  uint32_t session = 0;
  qshub::emu::HubInfo info;
  std::string syspath;
  std::vector<uint8_t> descriptors;
  // A half of a SuperSpeed hub: its own speed and product id instead of the bench hub's (0),
  // the `port` link of its device, whether it needs running firmware to enumerate, and how long
  // after the bench has the hub back it enumerates.
  uint32_t speed = 0;
  uint16_t pid = 0;
  std::string port_link;
  bool needs_firmware = false;
  int later_ms = 0;
  uint32_t waiting_session = 0;
  std::chrono::steady_clock::time_point waiting_since{};
  bool stay = false;
  // A hub slow to restart (LingerAfterReset), and whether its old device lingers now, with the
  // status block it answers meanwhile.
  int linger_ms = 0;
  VirtualUsbBus::Lingering linger_how = VirtualUsbBus::Lingering::kAsBefore;
  bool lingering = false;
  uint8_t old_status[p::kStatusSize] = {};
  int urb_delay_ms = 0;
  // A reset URB that the host has not reaped yet: the hub leaves after its status stage.
  bool reset_unreaped = false;
  std::chrono::steady_clock::time_point reset_at{};
  // URBs submitted and not yet reaped, per open file of the device node, with their outcome
  // and when they complete.
  struct Urb {
    UMockdevIoctlData* data = nullptr;
    int status = 0;
    int actual = 0;
    std::chrono::steady_clock::time_point due{};
    bool reset = false;
  };
  std::map<void*, std::deque<Urb>> done;
};

void HandleUsbfs(VirtualUsbBus& bus, VirtualUsbBus::Served& s, uint8_t address,
                 void* client_pointer);

namespace {

// One enumeration of a served hub: ioctls on a node of an earlier address find it gone.
struct Generation {
  VirtualUsbBus* bus;
  VirtualUsbBus::Served* served;
  uint8_t address;
};

std::string Hex(const std::vector<uint8_t>& bytes) {
  std::string text;
  char cell[3];
  for (uint8_t b : bytes) {
    std::snprintf(cell, sizeof cell, "%02x", b);
    text += cell;
  }
  return text;
}

std::string NodeName(uint8_t bus, uint8_t address) {
  char node[32];
  std::snprintf(node, sizeof node, "/dev/bus/usb/%03u/%03u", bus, address);
  return node;
}

std::string KernelName(uint8_t bus, const std::vector<uint8_t>& ports) {
  std::string name = std::to_string(bus) + "-";
  for (size_t i = 0; i < ports.size(); ++i) {
    if (i) name += '.';
    name += std::to_string(ports[i]);
  }
  return name;
}

// Device, configuration, interface and endpoint descriptor of a hub, as sysfs shows them.
std::vector<uint8_t> HubDescriptors(uint16_t vid, uint16_t pid, uint32_t speed) {
  const bool super = speed == 3;
  const uint8_t usb_hi = 0x03 - (super ? 0 : 1), usb_lo = super ? 0x20 : 0x10;
  const uint8_t bytes[] = {18, 1, usb_lo, usb_hi, 9, 0, static_cast<uint8_t>(super ? 3 : 1),
                           static_cast<uint8_t>(super ? 9 : 64), static_cast<uint8_t>(vid),
                           static_cast<uint8_t>(vid >> 8), static_cast<uint8_t>(pid),
                           static_cast<uint8_t>(pid >> 8), 0x00, 0x01, 0, 0, 0, 1,
                           // one configuration: the hub interface with its status-change endpoint
                           9, 2, 25, 0, 1, 1, 0, 0xE0, 0, 9, 4, 0, 0, 1, 9, 0, 0, 0, 7, 5, 0x81, 3,
                           2, 0, 12};
  return std::vector<uint8_t>(bytes, bytes + sizeof bytes);
}

const char* SpeedText(uint32_t speed) {
  return speed == 3 ? "5000" : speed == 2 ? "480" : "12";
}

// What a served device shows of its bench hub: a half of a SuperSpeed hub has its own speed
// and may have its own product id.
qshub::emu::HubInfo InfoOfHalf(const VirtualUsbBus::Served& s, const qshub::emu::HubInfo& info) {
  qshub::emu::HubInfo shown = info;
  if (s.speed) shown.speed = s.speed;
  if (s.pid) shown.pid = s.pid;
  return shown;
}

void Complete(UMockdevIoctlClient* client, long result, int error) {
  umockdev_ioctl_client_complete(client, result, error);
}

gboolean OnIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer user) {
  auto* g = static_cast<Generation*>(user);
  HandleUsbfs(*g->bus, *g->served, g->address, client);
  return TRUE;
}

int UrbStatus(p::Status rc) {
  switch (rc) {
    case p::kOk:
      return 0;
    case p::kRefused:
      return -EPIPE;
    case p::kNoDevice:
      return -ESHUTDOWN;
    default:
      return -EPROTO;
  }
}

}  // namespace

// Answers one usbfs ioctl of the served hub from the bench; runs on umockdev's ioctl thread.
void HandleUsbfs(VirtualUsbBus& bus, VirtualUsbBus::Served& s, uint8_t address,
                 void* client_pointer) {
  auto* client = static_cast<UMockdevIoctlClient*>(client_pointer);
  const unsigned long request = umockdev_ioctl_client_get_request(client);
  UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
  GError* error = nullptr;
  std::lock_guard<std::mutex> lock(s.mutex);
  const bool alive = s.shown && !s.deny && s.address == address;
  switch (request) {
    case USBDEVFS_GET_CAPABILITIES: {
      UMockdevIoctlData* caps = umockdev_ioctl_data_resolve(arg, 0, sizeof(uint32_t), &error);
      const uint32_t value = USBDEVFS_CAP_ZERO_PACKET | USBDEVFS_CAP_NO_PACKET_SIZE_LIM;
      std::memcpy(caps->data, &value, sizeof value);
      Complete(client, 0, 0);
      return;
    }
    case USBDEVFS_SUBMITURB: {
      if (!alive) {
        Complete(client, -1, ENODEV);
        return;
      }
      UMockdevIoctlData* urb_data =
          umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_urb), &error);
      auto* urb = reinterpret_cast<usbdevfs_urb*>(urb_data->data);
      if (urb->type != USBDEVFS_URB_TYPE_CONTROL || urb->buffer_length < 8) {
        Complete(client, -1, EINVAL);
        return;
      }
      UMockdevIoctlData* buffer = umockdev_ioctl_data_resolve(
          urb_data, offsetof(usbdevfs_urb, buffer), static_cast<gsize>(urb->buffer_length), &error);
      const p::Setup setup = p::DecodeSetup(buffer->data);
      if (8u + setup.length > static_cast<uint32_t>(urb->buffer_length)) {
        Complete(client, -1, EINVAL);
        return;
      }
      uint8_t* data = buffer->data + 8;
      uint32_t longest = bus.longest_.load();
      while (setup.length > longest && !bus.longest_.compare_exchange_weak(longest, setup.length)) {
      }
      int status = 0;
      int actual = 0;
      VirtualUsbBus::Served::Urb entry;
      if (s.fail_in > 0 && --s.fail_in == 0) {
        status = s.fail_status;
      } else if (s.unplug_in > 0 && --s.unplug_in == 0) {
        // The hub goes while the transfer is on the wire; the kernel ends it with the device.
        std::string ignored;
        qshub::emu::Bench(bus.bench_->dir()).Plug(s.hub, false, &ignored);
        status = -ESHUTDOWN;
      } else if ((setup.request_type & 0x60) == 0) {
        // Standard requests come from the hub's own descriptors; only the device descriptor is
        // asked for (to check ids after opening).
        if (setup.request_type == 0x80 && setup.request == 6 && setup.value == 0x0100) {
          actual = std::min<int>(setup.length, 18);
          std::memcpy(data, s.descriptors.data(), static_cast<size_t>(actual));
        } else {
          status = -EPIPE;
        }
      } else if (s.lingering) {
        // Not restarted yet: its status from before the reset and vendor commands switched,
        // or no answer at all; the rest of its old state is gone with the bench's reset.
        const bool answers = s.linger_how == VirtualUsbBus::Lingering::kAsBefore;
        if (answers && setup.request_type == p::kRequestTypeIn && setup.request == p::kStatus &&
            setup.length <= p::kStatusSize) {
          actual = setup.length;
          std::memcpy(data, s.old_status, setup.length);
        } else if (!answers || setup.request_type != p::kRequestTypeOut ||
                   setup.request != p::kVendorCommands) {
          status = -EPROTO;
        }
      } else {
        qshub::emu::HubRef ref;
        ref.number = s.hub;
        ref.session = s.session;
        const bool reset = setup.request_type == p::kRequestTypeOut &&
                           (setup.request == p::kSoftwareReset ||
                            setup.request == p::kFirmwareReset || setup.request == p::kResetCode);
        if (reset && s.linger_ms > 0) {
          const uint8_t ask[8] = {p::kRequestTypeIn, p::kStatus, 0, 0, 0, 0, p::kStatusSize, 0};
          if (bus.bench_->Transfer(ref, ask, s.old_status) != p::kOk)
            std::memset(s.old_status, 0, sizeof s.old_status);
        }
        const p::Status rc = bus.bench_->Transfer(ref, buffer->data, data);
        if (rc == p::kNoDevice && !p::IsDeviceToHost(setup)) {
          // What the bench calls gone is a device that no longer answers on this address.
          status = -ESHUTDOWN;
        } else {
          status = UrbStatus(rc);
        }
        actual = status == 0 ? setup.length : 0;
        if (reset && rc == p::kOk && s.linger_ms > 0) s.lingering = true;
        if (reset) {
          ++bus.resets_;
          if (status == 0 && bus.reset_status_.load() != 0) {
            status = bus.reset_status_.load();
            actual = 0;
          }
          s.reset_unreaped = true;
          s.reset_at = std::chrono::steady_clock::now();
        }
        entry.reset = reset;
      }
      urb->status = status;
      urb->actual_length = actual;
      entry.data = urb_data;
      entry.status = status;
      entry.actual = actual;
      entry.due = std::chrono::steady_clock::now() + std::chrono::milliseconds(s.urb_delay_ms);
      s.done[client].push_back(entry);
      Complete(client, 0, 0);
      return;
    }
    case USBDEVFS_REAPURB:
    case USBDEVFS_REAPURBNDELAY: {
      // URBs complete in the order they were submitted, as on one control endpoint.
      std::deque<VirtualUsbBus::Served::Urb>& queue = s.done[client];
      if (queue.empty() || queue.front().due > std::chrono::steady_clock::now()) {
        Complete(client, -1, alive || !queue.empty() ? EAGAIN : ENODEV);
        return;
      }
      const VirtualUsbBus::Served::Urb done = queue.front();
      queue.pop_front();
      if (done.reset) s.reset_unreaped = false;
      auto* urb = reinterpret_cast<usbdevfs_urb*>(done.data->data);
      urb->status = done.status;
      urb->actual_length = done.actual;
      UMockdevIoctlData* slot = umockdev_ioctl_data_resolve(arg, 0, sizeof(void*), &error);
      umockdev_ioctl_data_set_ptr(slot, 0, done.data);
      Complete(client, 0, 0);
      return;
    }
    case USBDEVFS_DISCARDURB: {
      // The argument is the URB's address in the client. One still under way ends at once as
      // unlinked; one that is complete cannot be discarded any more.
      gulong address = 0;
      std::memcpy(&address, arg->data, std::min<size_t>(sizeof address, arg->data_len));
      for (VirtualUsbBus::Served::Urb& urb : s.done[client]) {
        if (urb.data->client_addr != address) continue;
        const auto now = std::chrono::steady_clock::now();
        if (urb.due <= now) break;
        urb.status = -ENOENT;
        urb.actual = 0;
        urb.due = now;
        ++bus.discarded_;
        Complete(client, 0, 0);
        return;
      }
      Complete(client, -1, EINVAL);
      return;
    }
    default:
      Complete(client, -1, ENOTTY);
      return;
  }
}

VirtualUsbBus::VirtualUsbBus(const std::string& bench_dir)
    : bed_(umockdev_testbed_new()), bench_(std::make_unique<qshub::emu::BenchBus>(bench_dir)) {
  gchar* root = umockdev_testbed_get_root_dir(bed_);
  dir_ = root;
  g_free(root);
  follower_ = std::thread([this] { Follow(); });
}

VirtualUsbBus::~VirtualUsbBus() {
  stop_ = true;
  follower_.join();
  g_object_unref(bed_);
}

VirtualUsbBus::Served& VirtualUsbBus::Add(int hub, uint8_t bus, const std::vector<uint8_t>& ports) {
  auto s = std::make_unique<Served>();
  s->owner = this;
  s->hub = hub;
  s->bus = bus;
  s->ports = ports;
  EnsureParents(bus, ports);
  served_.push_back(std::move(s));
  return *served_.back();
}

void VirtualUsbBus::Attach(int hub, uint8_t bus, const std::vector<uint8_t>& ports) {
  std::lock_guard<std::mutex> lock(mutex_);
  Add(hub, bus, ports);
}

std::string VirtualUsbBus::EnsurePort(uint8_t bus, const std::vector<uint8_t>& ports) {
  const std::string hub_path = EnsureParents(bus, ports);
  const std::string hub_name =
      ports.size() > 1 ? KernelName(bus, std::vector<uint8_t>(ports.begin(), ports.end() - 1))
                       : "usb" + std::to_string(bus);
  const std::string interface = (ports.size() > 1 ? hub_name : std::to_string(bus) + "-0") + ":1.0";
  const std::string port =
      hub_path + "/" + interface + "/" + hub_name + "-port" + std::to_string(ports.back());
  std::string folder = dir_ + "/sys";
  size_t at = 0;
  while (at != std::string::npos) {
    at = port.find('/', at + 1);
    folder = dir_ + "/sys" + port.substr(0, at);
    mkdir(folder.c_str(), 0755);
  }
  return "/sys" + port;
}

// A link from one sysfs path to another, relative as the kernel makes them, so that it stays
// inside the testbed.
namespace {
std::string RelativeLink(const std::string& from_folder, const std::string& to) {
  size_t common = 0;
  for (size_t i = 0; i < from_folder.size() && i < to.size() && from_folder[i] == to[i]; ++i)
    if (from_folder[i] == '/') common = i;
  std::string up;
  for (size_t i = common; i < from_folder.size(); ++i)
    if (from_folder[i] == '/') up += "../";
  return up + to.substr(common + 1);
}
}  // namespace

void VirtualUsbBus::AttachUsb3(int hub, const Usb3Hub& halves) {
  std::lock_guard<std::mutex> lock(mutex_);
  Served& super = Add(hub, halves.super_bus, halves.super_ports);
  Served& usb2 = Add(hub, halves.usb2_bus, halves.usb2_ports);
  super.speed = 3;
  super.needs_firmware = !halves.super_in_rom;
  super.later_ms = halves.super_later_ms;
  usb2.speed = 2;
  usb2.pid = halves.usb2_pid;
  const std::string super_port = EnsurePort(halves.super_bus, halves.super_ports);
  const std::string usb2_port = EnsurePort(halves.usb2_bus, halves.usb2_ports);
  const std::string super_device =
      super_port.substr(0, super_port.rfind('/', super_port.rfind('/') - 1)) + "/" +
      KernelName(halves.super_bus, halves.super_ports);
  const std::string usb2_device =
      usb2_port.substr(0, usb2_port.rfind('/', usb2_port.rfind('/') - 1)) + "/" +
      KernelName(halves.usb2_bus, halves.usb2_ports);
  super.port_link = RelativeLink(super_device, super_port);
  usb2.port_link = RelativeLink(usb2_device, usb2_port);
  if (!halves.peers) return;
  const std::string super_peer = dir_ + super_port + "/peer";
  const std::string usb2_peer = dir_ + usb2_port + "/peer";
  if (symlink(RelativeLink(super_port, usb2_port).c_str(), super_peer.c_str()) != 0 ||
      symlink(RelativeLink(usb2_port, super_port).c_str(), usb2_peer.c_str()) != 0) {
    std::fprintf(stderr, "virtual bus: cannot link the ports of hub %d\n", hub);
  }
}

void VirtualUsbBus::StayAfterReset(int hub, bool stay) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& s : served_) {
    if (s->hub != hub) continue;
    std::lock_guard<std::mutex> guard(s->mutex);
    s->stay = stay;
  }
}

void VirtualUsbBus::LingerAfterReset(int hub, int ms, Lingering how) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& s : served_) {
    if (s->hub != hub) continue;
    std::lock_guard<std::mutex> guard(s->mutex);
    s->linger_ms = ms;
    s->linger_how = how;
  }
}

void VirtualUsbBus::SilenceEvents(bool silent) {
  silent_ = silent;
}

void VirtualUsbBus::DelayCompletion(int hub, int ms) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& s : served_) {
    if (s->hub != hub) continue;
    std::lock_guard<std::mutex> guard(s->mutex);
    s->urb_delay_ms = ms;
  }
}

void VirtualUsbBus::RefuseOpenAsLeaving(int hub) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& s : served_) {
    uint8_t address;
    {
      std::lock_guard<std::mutex> guard(s->mutex);
      if (s->hub != hub || !s->shown) continue;
      address = s->address;
    }
    // An open that fails with neither EACCES nor ENOENT is what libusb reports, as for usbfs's
    // ENODEV, as an I/O error: a socket without a listener in place of the node gives ENXIO.
    const std::string node = NodeName(s->bus, address);
    umockdev_testbed_detach_ioctl(bed_, node.c_str(), nullptr);
    const std::string file = dir_ + node;
    unlink(file.c_str());
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address_of{};
    address_of.sun_family = AF_UNIX;
    std::strncpy(address_of.sun_path, file.c_str(), sizeof address_of.sun_path - 1);
    const bool made =
        fd >= 0 && file.size() < sizeof address_of.sun_path &&
        bind(fd, reinterpret_cast<const sockaddr*>(&address_of), sizeof address_of) == 0;
    if (fd >= 0) close(fd);
    if (!made) {
      std::fprintf(stderr, "virtual bus: cannot make %s refuse\n", node.c_str());
    }
  }
}

bool VirtualUsbBus::DenyAccess(int hub) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& s : served_) {
    if (s->hub != hub) continue;
    bool shown;
    {
      std::lock_guard<std::mutex> guard(s->mutex);
      s->deny = true;
      shown = s->shown;
    }
    if (shown) Hide(*s);  // shown again by the follower, now refusing
  }
  // Whether this machine can make a refusing node at all: root opens any plain file, so for
  // root the node is a read-only sysfs attribute, which refuses writing even to root.
  const std::string probe = dir_ + "/deny-probe";
  unlink(probe.c_str());
  if (geteuid() == 0) {
    if (symlink("/sys/devices/system/cpu/online", probe.c_str()) != 0) return false;
  } else {
    int fd = open(probe.c_str(), O_CREAT | O_WRONLY, 0);
    if (fd >= 0) close(fd);
  }
  int fd = open(probe.c_str(), O_RDWR);
  const bool refused = fd < 0 && errno == EACCES;
  if (fd >= 0) close(fd);
  unlink(probe.c_str());
  return refused;
}

void VirtualUsbBus::SetResetStatus(int status) {
  reset_status_ = status;
}

void VirtualUsbBus::UnplugDuringTransfer(int hub, int n) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& s : served_) {
    if (s->hub != hub) continue;
    std::lock_guard<std::mutex> guard(s->mutex);
    s->unplug_in = n;
  }
}

void VirtualUsbBus::FailTransfer(int hub, int n, int status) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& s : served_) {
    if (s->hub != hub) continue;
    std::lock_guard<std::mutex> guard(s->mutex);
    s->fail_in = n;
    s->fail_status = status;
  }
}

void VirtualUsbBus::Settle() {
  const int start = syncs_.load();
  for (int i = 0; i < 500 && syncs_.load() < start + 2; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

uint8_t VirtualUsbBus::AddressOf(int hub) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& s : served_) {
    if (s->hub != hub) continue;
    std::lock_guard<std::mutex> guard(s->mutex);
    return s->shown ? s->address : 0;
  }
  return 0;
}

void VirtualUsbBus::Follow() {
  while (!stop_.load()) {
    SyncOnce();
    ++syncs_;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// Testbed calls are made without a hub's mutex: umockdev's ioctl thread may be waiting for it.
void VirtualUsbBus::SyncOnce() {
  std::vector<qshub::emu::HubInfo> hubs;
  if (bench_->Enumerate(&hubs) != p::kOk) hubs.clear();
  std::lock_guard<std::mutex> lock(mutex_);
  // Which hubs run firmware, asked only when a half depends on it.
  std::map<int, bool> firmware;
  if (std::any_of(served_.begin(), served_.end(), [](auto& s) { return s->needs_firmware; })) {
    std::vector<qshub::emu::HubSnapshot> snapshots;
    std::string ignored;
    if (qshub::emu::Bench(bench_->dir()).Snapshot(&snapshots, nullptr, &ignored)) {
      for (const auto& h : snapshots) firmware[h.config.number] = h.state.firmware != 0;
    }
  }
  const auto now = std::chrono::steady_clock::now();
  for (auto& s : served_) {
    const qshub::emu::HubInfo* on = nullptr;
    for (const auto& h : hubs)
      if (h.number == s->hub) on = &h;
    bool visible = on && (!s->needs_firmware || firmware[s->hub]);
    bool shown;
    uint32_t session;
    {
      std::lock_guard<std::mutex> guard(s->mutex);
      shown = s->shown;
      session = s->session;
      if (shown && visible && on->session != session && s->stay) {
        // Restarted without leaving the bus: the same node now talks to the new session.
        s->session = on->session;
        s->info = InfoOfHalf(*s, *on);
        continue;
      }
      // The hub leaves once the host has its reset's status stage; a host that never reaps
      // does not keep it forever. A hub slow to restart lingers longer.
      if (shown && s->reset_unreaped && now - s->reset_at < std::chrono::seconds(2)) continue;
      if (shown && s->lingering && now - s->reset_at < std::chrono::milliseconds(s->linger_ms))
        continue;
      if (visible && s->later_ms > 0 && !shown) {
        if (s->waiting_session != on->session) {
          s->waiting_session = on->session;
          s->waiting_since = now;
        }
        visible = now - s->waiting_since >= std::chrono::milliseconds(s->later_ms);
      }
    }
    if (shown && (!visible || on->session != session)) {
      Hide(*s);
      shown = false;
    }
    if (visible && !shown) Show(*s, *on);
  }
}

void VirtualUsbBus::AddListed(const std::string& path, const std::string& name, uint8_t bus,
                              uint8_t address, uint16_t vid, uint16_t pid, uint8_t device_class) {
  std::vector<uint8_t> descriptors = HubDescriptors(vid, pid, 3);
  descriptors[4] = device_class;
  char ids[32];
  std::snprintf(ids, sizeof ids, "%04x %04x %02x", vid, pid, device_class);
  const std::string id_text = ids;
  const std::string text =
      "P: " + path + "\nN: " + NodeName(bus, address).substr(5) +
      "\nE: DEVNAME=" + NodeName(bus, address) +
      "\nE: DEVTYPE=usb_device\nE: SUBSYSTEM=usb\nA: busnum=" + std::to_string(bus) +
      "\nA: devnum=" + std::to_string(address) +
      "\nA: speed=5000\nA: bConfigurationValue=1\nA: idVendor=" + id_text.substr(0, 4) +
      "\nA: idProduct=" + id_text.substr(5, 4) + "\nA: bDeviceClass=" + id_text.substr(10, 2) +
      "\nH: descriptors=" + Hex(descriptors) + "\n";
  GError* error = nullptr;
  if (!umockdev_testbed_add_from_string(bed_, text.c_str(), &error)) {
    std::fprintf(stderr, "virtual bus: %s\n", error->message);
    g_error_free(error);
  }
  plain_devices_.push_back(name);
}

std::string VirtualUsbBus::EnsureParents(uint8_t bus, const std::vector<uint8_t>& ports) {
  auto exists = [&](const std::string& name) {
    return std::find(plain_devices_.begin(), plain_devices_.end(), name) != plain_devices_.end();
  };
  const std::string root = "usb" + std::to_string(bus);
  std::string path = "/devices/" + root;
  if (!exists(root)) {
    next_address_[bus] = 1;
    AddListed(path, root, bus, 1, 0x1D6B, 0x0003, 9);
  }
  for (size_t depth = 1; depth < ports.size(); ++depth) {
    const std::string name =
        KernelName(bus, std::vector<uint8_t>(ports.begin(), ports.begin() + depth));
    path += "/" + name;
    if (!exists(name)) AddListed(path, name, bus, ++next_address_[bus], 0x1D6B, 0x0003, 9);
  }
  return path;
}

void VirtualUsbBus::AddPlainDevice(uint8_t bus, const std::vector<uint8_t>& ports, uint16_t vid,
                                   uint16_t pid, uint8_t device_class) {
  std::lock_guard<std::mutex> lock(mutex_);
  const std::string parent = EnsureParents(bus, ports);
  const std::string name = KernelName(bus, ports);
  AddListed(parent + "/" + name, name, bus, ++next_address_[bus], vid, pid, device_class);
}

void VirtualUsbBus::Show(Served& s, const qshub::emu::HubInfo& info) {
  const uint8_t address = ++next_address_[s.bus];
  qshub::emu::HubInfo shown = InfoOfHalf(s, info);
  const std::vector<uint8_t> descriptors = HubDescriptors(shown.vid, shown.pid, shown.speed);
  bool deny;
  std::string port_link;
  {
    std::lock_guard<std::mutex> guard(s.mutex);
    s.info = shown;
    s.reset_unreaped = false;
    s.lingering = false;
    port_link = s.port_link;
    s.session = info.session;
    s.address = address;
    s.descriptors = descriptors;
    deny = s.deny;
  }
  const std::string parent = EnsureParents(s.bus, s.ports);
  const std::string node = NodeName(s.bus, address);
  const std::string path = parent + "/" + KernelName(s.bus, s.ports);
  char ids[16];
  std::snprintf(ids, sizeof ids, "%04x\n%04x", shown.vid, shown.pid);
  const std::string text =
      "P: " + path + "\nN: " + node.substr(5) + "\nE: DEVNAME=" + node +
      "\nE: DEVTYPE=usb_device\nE: SUBSYSTEM=usb\nA: busnum=" + std::to_string(s.bus) +
      "\nA: devnum=" + std::to_string(address) + "\nA: speed=" + SpeedText(shown.speed) +
      "\nA: dev=189:" + std::to_string((s.bus - 1) * 128 + address - 1) +
      "\nA: bConfigurationValue=1\nA: idVendor=" + std::string(ids, 4) +
      "\nA: idProduct=" + std::string(ids + 5, 4) +
      "\nA: bDeviceClass=09\nH: descriptors=" + Hex(descriptors) + "\n" +
      (port_link.empty() ? "" : "L: port=" + port_link + "\n");
  GError* error = nullptr;
  if (!umockdev_testbed_add_from_string(bed_, text.c_str(), &error)) {
    std::fprintf(stderr, "virtual bus: %s\n", error->message);
    g_error_free(error);
    return;
  }
  const std::string syspath = "/sys" + path;
  if (deny) {
    // A node this user may not open, as before the udev rule gives access.
    const std::string file = dir_ + node;
    unlink(file.c_str());
    if (geteuid() == 0) {
      if (symlink("/sys/devices/system/cpu/online", file.c_str()) != 0) {
        std::fprintf(stderr, "virtual bus: cannot deny %s\n", node.c_str());
      }
    } else {
      int fd = open(file.c_str(), O_CREAT | O_WRONLY, 0);
      if (fd >= 0) close(fd);
      chmod(file.c_str(), 0);
    }
  } else {
    UMockdevIoctlBase* handler = umockdev_ioctl_base_new();
    // Freed with the bus: a client may still ask the old node after the hub has moved on.
    auto* generation = new Generation{this, &s, address};
    g_signal_connect_data(
        handler, "handle-ioctl", G_CALLBACK(OnIoctl), generation,
        [](gpointer data, GClosure*) { delete static_cast<Generation*>(data); },
        static_cast<GConnectFlags>(0));
    if (!umockdev_testbed_attach_ioctl(bed_, node.c_str(), handler, &error)) {
      std::fprintf(stderr, "virtual bus: %s\n", error->message);
      g_error_free(error);
    }
    g_object_unref(handler);
  }
  {
    std::lock_guard<std::mutex> guard(s.mutex);
    s.syspath = syspath;
    s.shown = true;
  }
  if (!silent_.load()) umockdev_testbed_uevent(bed_, syspath.c_str(), "add");
}

void VirtualUsbBus::Hide(Served& s) {
  std::string syspath;
  {
    std::lock_guard<std::mutex> guard(s.mutex);
    s.shown = false;
    syspath = s.syspath;
  }
  if (!silent_.load()) umockdev_testbed_uevent(bed_, syspath.c_str(), "remove");
  umockdev_testbed_remove_device(bed_, syspath.c_str());
}

}  // namespace testing_support
