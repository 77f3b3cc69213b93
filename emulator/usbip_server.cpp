#include "emulator/usbip_server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "emulator/bench.h"
#include "emulator/bench_bus.h"
#include "emulator/usbip_hub_device.h"
#include "emulator/usbip_wire.h"

namespace qshub::emu {

namespace p = qshub::protocol;
using Clock = std::chrono::steady_clock;

namespace {

// vhci's speed numbers (the kernel's enum usb_device_speed).
constexpr int kSpeedHigh = 3;
constexpr int kSpeedSuper = 5;
// The state vhci's status shows for a port without a device (VDEV_ST_NULL).
constexpr int kVhciPortFree = 4;
// How often the server looks at the bench when no transfer made it look.
constexpr auto kSyncEvery = std::chrono::milliseconds(20);
// Larger OUT data than this on a link is not a URB any hub gets: the link is broken.
constexpr int32_t kLongestData = 1 << 20;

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

bool WriteSysfs(const std::string& path, const std::string& text, int* error) {
  const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) {
    *error = errno;
    return false;
  }
  const ssize_t n = write(fd, text.data(), text.size());
  *error = n < 0 ? errno : 0;
  close(fd);
  return n == static_cast<ssize_t>(text.size());
}

bool ReadFull(int fd, void* buffer, size_t size) {
  auto* p = static_cast<uint8_t*>(buffer);
  while (size > 0) {
    const ssize_t n = recv(fd, p, size, MSG_WAITALL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool SendFull(int fd, const uint8_t* header, const uint8_t* data, size_t size) {
  std::vector<uint8_t> bytes(header, header + usbip::kHeaderSize);
  bytes.insert(bytes.end(), data, data + size);
  const uint8_t* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    const ssize_t n = send(fd, p, left, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    left -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

struct UsbipServer::Served {
  // What is served.
  int hub = -1;
  bool super_speed = false;
  bool usb3_partner = false;
  int port = 0;
  uint16_t pid = 0;
  bool needs_firmware = false;
  int later_ms = 0;
  bool stay = false;
  // The link while attached.
  int fd = -1;
  int global_port = -1;
  uint32_t session = 0;
  std::unique_ptr<usbip::HubDevice> device;
  std::set<uint32_t> pending;  // interrupt URBs, held until unlinked: no port ever changes
  int attaches = 0;
  bool vendor_seen = false;  // a vendor request since the last look at the bench
  // A half that must wait before it shows.
  uint32_t waiting_session = 0;
  Clock::time_point waiting_since{};
  Clock::time_point refused_since{};  // first failed attach of a series
  bool refused = false;
};

UsbipServer::UsbipServer(std::string bench_dir, std::string vhci)
    : bench_dir_(std::move(bench_dir)),
      bus_(std::make_unique<BenchBus>(bench_dir_)),
      vhci_(std::move(vhci)) {}

UsbipServer::~UsbipServer() {
  Stop();
  if (trace_) std::fclose(trace_);
}

void UsbipServer::TraceTo(const std::string& path, const std::string& heading) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (trace_) std::fclose(trace_);
  trace_ = std::fopen(path.c_str(), "ae");
  if (!heading.empty()) Trace("%s", heading.c_str());
}

void UsbipServer::Trace(const char* format, ...) {
  if (!trace_) return;
  // The kernel stamps its log with the monotonic clock too, so both logs read side by side.
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  std::fprintf(trace_, "[%5ld.%06ld] ", static_cast<long>(now.tv_sec), now.tv_nsec / 1000);
  va_list arguments;
  va_start(arguments, format);
  std::vfprintf(trace_, format, arguments);
  va_end(arguments);
  std::fputc('\n', trace_);
  std::fflush(trace_);
}

// vhci's table of its ports in use ("hs  0002 006 003 00030001 000008 1-3": root hub, port,
// state, speed, devid, the socket's number in the attaching process at its attach, bus id).
void UsbipServer::TraceVhciPorts(const char* when) {
  if (!trace_) return;
  std::ifstream status(vhci_ + "/status");
  std::string line, ports;
  while (std::getline(status, line)) {
    std::istringstream words(line);
    std::string hub;
    int port = 0, state = 0;
    if (words >> hub >> port >> state && state != kVhciPortFree) ports += "\n    " + line;
  }
  Trace("vhci ports %s:%s", when, ports.c_str());
}

void UsbipServer::ServeUsb2(int hub, int port) {
  auto s = std::make_unique<Served>();
  s->hub = hub;
  s->port = port;
  std::lock_guard<std::mutex> lock(mutex_);
  served_.push_back(std::move(s));
}

void UsbipServer::ServeUsb3(int hub, const Usb3Hub& halves) {
  auto super = std::make_unique<Served>();
  super->hub = hub;
  super->super_speed = true;
  super->port = halves.port;
  super->needs_firmware = !halves.super_in_rom;
  super->later_ms = halves.super_later_ms;
  auto usb2 = std::make_unique<Served>();
  usb2->hub = hub;
  usb2->usb3_partner = true;
  usb2->port = halves.port;
  usb2->pid = halves.usb2_pid;
  std::lock_guard<std::mutex> lock(mutex_);
  served_.push_back(std::move(super));
  served_.push_back(std::move(usb2));
}

void UsbipServer::StayAfterReset(int hub, bool stay) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& s : served_)
    if (s->hub == hub) s->stay = stay;
}

int UsbipServer::Attaches(int hub) const {
  std::lock_guard<std::mutex> lock(mutex_);
  int n = 0;
  for (const auto& s : served_)
    if (s->hub == hub) n = std::max(n, s->attaches);
  return n;
}

std::string UsbipServer::TakeProblems() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::string out;
  out.swap(problems_);
  return out;
}

void UsbipServer::Problem(const std::string& line) {
  problems_ += line + "\n";
}

bool UsbipServer::Start(std::string* error) {
  std::ifstream status(vhci_ + "/status");
  if (!status) {
    *error = "no vhci_hcd at " + vhci_ + " (is the vhci-hcd module loaded?)";
    return false;
  }
  // "hs  0000 004 ..." and "ss  0015 004 ...": the root hub and vhci's number of each port.
  std::string line;
  while (std::getline(status, line)) {
    std::istringstream words(line);
    std::string hub;
    int port = -1;
    if (!(words >> hub >> port)) continue;
    if (hub == "hs") hs_ports_.push_back(port);
    if (hub == "ss") ss_ports_.push_back(port);
  }
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& s : served_) {
    const auto& ports = s->super_speed ? ss_ports_ : hs_ports_;
    if (s->port < 0 || static_cast<size_t>(s->port) >= ports.size()) {
      *error = "vhci_hcd has no " + std::string(s->super_speed ? "SuperSpeed" : "high-speed") +
               " root port " + std::to_string(s->port);
      return false;
    }
    s->global_port = ports[static_cast<size_t>(s->port)];
  }
  stop_ = false;
  thread_ = std::thread([this] { Loop(); });
  return true;
}

void UsbipServer::Stop() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& s : served_)
    if (s->fd >= 0) Detach(*s);
}

void UsbipServer::Loop() {
  Clock::time_point last_sync{};
  while (!stop_.load()) {
    std::vector<pollfd> fds;
    std::vector<Served*> owners;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (auto& s : served_) {
        if (s->fd < 0) continue;
        fds.push_back(pollfd{s->fd, POLLIN, 0});
        owners.push_back(s.get());
      }
    }
    poll(fds.data(), fds.size(), 5);
    std::lock_guard<std::mutex> lock(mutex_);
    bool look = Clock::now() - last_sync >= kSyncEvery;
    for (size_t i = 0; i < fds.size(); ++i) {
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL))) continue;
      Served& s = *owners[i];
      if (!Serve(s)) {
        Trace("hub %d fd %d port %d: link broken (revents %x)", s.hub, s.fd, s.global_port,
              fds[i].revents);
        // The kernel dropped the link (a port reset gone wrong, or vhci detached it).
        Problem("hub " + std::to_string(s.hub) + ": the kernel closed the link");
        close(s.fd);
        s.fd = -1;
        s.pending.clear();
        s.device.reset();
      }
      if (s.vendor_seen) look = true;
    }
    if (look) {
      Sync();
      last_sync = Clock::now();
    }
  }
}

// Reads one PDU from the link and answers it; false when the link is broken.
bool UsbipServer::Serve(Served& s) {
  uint8_t header[usbip::kHeaderSize];
  usbip::Request r;
  if (!ReadFull(s.fd, header, sizeof header) || !usbip::DecodeRequest(header, &r)) return false;
  uint8_t reply[usbip::kHeaderSize];
  if (r.command == usbip::kCmdUnlink) {
    const bool was_pending = s.pending.erase(r.unlink_seqnum) > 0;
    Trace("hub %d fd %d: unlink %u of %u (%s)", s.hub, s.fd, r.seqnum, r.unlink_seqnum,
          was_pending ? "held" : "answered already");
    usbip::EncodeRetUnlink(r.seqnum, was_pending ? -ECONNRESET : 0, reply);
    return SendFull(s.fd, reply, nullptr, 0);
  }
  if (r.length < 0 || r.length > kLongestData) return false;
  std::vector<uint8_t> data(static_cast<size_t>(r.length));
  if (r.direction == 0 && r.length > 0 && !ReadFull(s.fd, data.data(), data.size())) return false;
  if (r.ep != 0) {
    // The hub's status-change endpoint reports nothing until its ports change, and they never do.
    if (r.ep == 1 && r.direction == 1) {
      Trace("hub %d fd %d: interrupt %u held", s.hub, s.fd, r.seqnum);
      s.pending.insert(r.seqnum);
      return true;
    }
    usbip::EncodeRetSubmit(r.seqnum, -EPIPE, 0, reply);
    return SendFull(s.fd, reply, nullptr, 0);
  }
  if ((r.setup[0] & 0x60) == 0x40) s.vendor_seen = true;
  if ((r.setup[0] & 0x60) != 0x40) {
    // The kernel's own requests (enumeration, the hub driver, power management); the vendor
    // requests are the capture's business.
    Trace("hub %d fd %d: %u control %02X %02X %02X%02X %02X%02X %02X%02X", s.hub, s.fd, r.seqnum,
          r.setup[0], r.setup[1], r.setup[3], r.setup[2], r.setup[5], r.setup[4], r.setup[7],
          r.setup[6]);
  }
  uint32_t actual = 0;
  const int status =
      s.device->Control(r.setup, data.data(), static_cast<uint32_t>(data.size()), &actual);
  const bool in = r.direction == 1;
  usbip::EncodeRetSubmit(r.seqnum, status, static_cast<int32_t>(actual), reply);
  return SendFull(s.fd, reply, data.data(), in ? actual : 0);
}

void UsbipServer::Sync() {
  std::vector<HubInfo> hubs;
  if (bus_->Enumerate(&hubs) != p::kOk) {
    Trace("the bench does not answer: every hub leaves");
    hubs.clear();
  }
  // What only the bench's own view tells: which hubs run their firmware, and which are merely
  // restarting (away for their reset) rather than unplugged.
  std::map<int, bool> firmware, restarting;
  bool need_snapshot = false;
  for (const auto& s : served_) need_snapshot = need_snapshot || s->needs_firmware || s->stay;
  if (need_snapshot) {
    std::vector<HubSnapshot> snapshots;
    std::string ignored;
    if (Bench(bench_dir_).Snapshot(&snapshots, nullptr, &ignored)) {
      for (const auto& h : snapshots) {
        firmware[h.config.number] = h.state.firmware != 0;
        restarting[h.config.number] = h.config.present && !h.state.gone;
      }
    }
  }
  const auto now = Clock::now();
  for (auto& sp : served_) {
    Served& s = *sp;
    s.vendor_seen = false;
    const HubInfo* on = nullptr;
    for (const auto& h : hubs)
      if (h.number == s.hub) on = &h;
    bool visible = on && (!s.needs_firmware || firmware[s.hub]);
    const bool attached = s.fd >= 0;
    if (visible && s.later_ms > 0 && !attached) {
      if (s.waiting_session != on->session) {
        s.waiting_session = on->session;
        s.waiting_since = now;
      }
      visible = now - s.waiting_since >= std::chrono::milliseconds(s.later_ms);
    }
    if (attached && s.stay) {
      // A hub that restarts without leaving the bus keeps its device through the restart
      // (it answers nothing meanwhile), which then talks to the new session.
      if (!visible && restarting[s.hub]) continue;
      if (visible && on->session != s.session) {
        s.session = on->session;
        continue;
      }
    }
    if (attached && (!visible || on->session != s.session)) {
      Trace("hub %d fd %d port %d: detach (%s)", s.hub, s.fd, s.global_port,
            !on        ? "not on the bus"
            : !visible ? "not visible"
                       : "new session");
      TraceVhciPorts("before");
      Detach(s);
      TraceVhciPorts("after");
    }
    if (visible && s.fd < 0) {
      s.session = on->session;
      Attach(s);
      if (s.fd >= 0) {
        usbip::HubIdentity id{on->vid, s.pid ? s.pid : on->pid, s.super_speed, s.usb3_partner, 4};
        id.remote_wakeup = !SharesRootHub(s);
        s.device = std::make_unique<usbip::HubDevice>(
            id, [this, &s](const uint8_t setup[8], uint8_t* data) {
              HubRef ref;
              ref.number = s.hub;
              ref.session = s.session;
              return UrbStatus(bus_->Transfer(ref, setup, data));
            });
      }
    }
  }
}

// vhci's root hub keeps one resume in progress for all its ports (one flag and one deadline, not
// one per port), and completes it on whichever port the hub driver asks about next. A hub that
// resumes while another port of the same root hub resumes or is looked at therefore stays
// suspended; the hub driver gives it up ("can't resume, status -19") and enumerates it anew at
// a new address, with no change on its link. Linux suspends a hub only when it offers remote
// wakeup, so a hub that shares its root hub with another served device offers none.
bool UsbipServer::SharesRootHub(const Served& s) const {
  for (const auto& other : served_)
    if (other.get() != &s && other->super_speed == s.super_speed) return true;
  return false;
}

void UsbipServer::Attach(Served& s) {
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    Problem(std::string("socketpair: ") + std::strerror(errno));
    return;
  }
  const uint32_t devid = (static_cast<uint32_t>(s.hub + 1) << 16) | (s.super_speed ? 2u : 1u);
  const std::string text = std::to_string(s.global_port) + " " + std::to_string(pair[1]) + " " +
                           std::to_string(devid) + " " +
                           std::to_string(s.super_speed ? kSpeedSuper : kSpeedHigh);
  int error = 0;
  const bool ok = WriteSysfs(vhci_ + "/attach", text, &error);
  // vhci's status goes on showing pair[1]'s number, which is free again once closed below.
  Trace("hub %d port %d: attach, link fd %d, vhci's sockfd %d -> %s", s.hub, s.global_port, pair[0],
        pair[1], ok ? "ok" : std::strerror(error));
  close(pair[1]);  // the kernel holds its own reference once attached
  if (!ok) {
    close(pair[0]);
    // A port that was just detached is free again only once vhci has shut its link down.
    const auto now = Clock::now();
    if (!s.refused) {
      s.refused = true;
      s.refused_since = now;
    } else if (now - s.refused_since > std::chrono::seconds(2)) {
      Problem("hub " + std::to_string(s.hub) + ": vhci refuses port " +
              std::to_string(s.global_port) + ": " + std::strerror(error));
      s.refused_since = now;
    }
    return;
  }
  s.refused = false;
  s.fd = pair[0];
  ++s.attaches;
}

// The device leaves as a USB/IP peer does: its end of the link closes, and vhci lets the device
// go once its receiver sees the end. (A detach through sysfs as well would have vhci tear the
// same link down twice.)
void UsbipServer::Detach(Served& s) {
  shutdown(s.fd, SHUT_RDWR);
  close(s.fd);
  s.fd = -1;
  s.pending.clear();
  s.device.reset();
}

}  // namespace qshub::emu
