// The exported C functions: a handle table over the transports, and the change watcher.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "qshublib/capture_transport.h"
#include "qshublib/hub_client.h"
#include "qshublib/hub_lock.h"
#include "qshublib/qshublib.h"
#include "qshublib/transport.h"
#include "qshublib/update_by_id.h"

namespace qshub {
namespace {

namespace p = protocol;
static_assert(QSHUB_E_INVALID == p::kInvalidArgument && QSHUB_E_NO_DEVICE == p::kNoDevice &&
                  QSHUB_E_REFUSED == p::kRefused && QSHUB_E_IO == p::kIoError &&
                  QSHUB_E_TIMEOUT == p::kTimeout,
              "the public error codes are the protocol's");

// The reason of the last failed open, kept per calling thread: threads that open different hubs
// at the same time (a gang update) would otherwise read each other's reason. It is POSIX
// thread-specific data, allocated and freed by the thread it belongs to, and not a thread_local:
// in a library that is loaded at run time a thread_local lives in the loader's dynamic TLS,
// whose blocks glibc frees on whichever thread reuses or trims the cached stack of a thread that
// ended, handed over under a lock of glibc's own that the thread sanitizer cannot see.
class ThreadOpenProblem {
 public:
  ThreadOpenProblem() : usable_(pthread_key_create(&key_, Delete) == 0) {}
  ~ThreadOpenProblem() {
    // Threads still running keep their (small) blocks: this library's code is about to go.
    if (usable_) pthread_key_delete(key_);
  }
  ThreadOpenProblem(const ThreadOpenProblem&) = delete;
  ThreadOpenProblem& operator=(const ThreadOpenProblem&) = delete;

  void Set(const OpenProblem& problem) {
    if (!usable_) return;
    auto* mine = static_cast<OpenProblem*>(pthread_getspecific(key_));
    if (!mine) {
      if (problem.kind == OpenProblem::kNone) return;
      mine = new OpenProblem();
      if (pthread_setspecific(key_, mine) != 0) {
        delete mine;
        return;
      }
    }
    *mine = problem;
  }
  OpenProblem Get() const {
    const auto* mine =
        usable_ ? static_cast<const OpenProblem*>(pthread_getspecific(key_)) : nullptr;
    return mine ? *mine : OpenProblem();
  }

 private:
  static void Delete(void* problem) { delete static_cast<OpenProblem*>(problem); }
  pthread_key_t key_{};
  const bool usable_;
};

class Library {
 public:
  Library() {
    if (::pipe2(wake_pipe_, O_NONBLOCK | O_CLOEXEC) != 0) wake_pipe_[0] = wake_pipe_[1] = -1;
  }
  ~Library() {
    StopWatcher();
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& [handle, client] : handles_) client->device().Close();
    handles_.clear();
    for (int fd : wake_pipe_) {
      if (fd >= 0) ::close(fd);
    }
  }

  // The transport that QSHUB_BENCH asks for now. Benches are kept per folder so that a handle
  // and a later enumeration share one bench object.
  std::shared_ptr<Transport> Current() {
    const char* bench = std::getenv("QSHUB_BENCH");
    std::lock_guard<std::mutex> lock(mutex_);
    if (bench && *bench) {
      std::shared_ptr<Transport>& t = benches_[bench];
      if (!t) t = Captured(MakeBenchTransport(bench));
      return t;
    }
    if (!usb_) usb_ = Captured(MakeUsbTransport());
    return usb_;
  }

  // A bench that cannot be read, or libusb that cannot start, is a fault of the set-up, and
  // without a word the program would only say "no hub"; tell it once on standard error. No USB
  // hubs at all is the normal case and no problem.
  // QSHUB_CAPTURE is read once, at the first transport: one capture file holds the session. A
  // file that cannot be had is said once; the session goes on without a capture.
  std::shared_ptr<Transport> Captured(std::shared_ptr<Transport> t) {
    if (!capture_checked_) {
      capture_checked_ = true;
      const char* path = std::getenv("QSHUB_CAPTURE");
      if (path && *path) {
        std::string error;
        capture_ = CaptureFile::Open(path, &error);
        if (!capture_) {
          std::fprintf(stderr, "QsHubLib: %s; the run goes on without a capture\n", error.c_str());
        }
      }
    }
    return capture_ ? MakeCaptureTransport(std::move(t), capture_) : t;
  }

  void ReportProblem(Transport& t) {
    std::string problem = t.Problem();
    if (problem.empty()) return;
    std::lock_guard<std::mutex> lock(mutex_);
    if (reported_.insert(problem).second) std::fprintf(stderr, "QsHubLib: %s\n", problem.c_str());
  }

  // The problem is kept per calling thread: threads that open different hubs at the same time
  // (a gang update) would otherwise read each other's reason.
  std::unique_ptr<Device> Open(Transport& t, uint32_t index) {
    OpenProblem problem;
    std::unique_ptr<Device> device = OpenLocked(t, locks_, index, &problem);
    last_problem_.Set(device ? OpenProblem() : problem);
    return device;
  }

  // Notices come from the USB transport alone; a bench does nothing on its own worth noting.
  std::string TakeNotice() {
    std::shared_ptr<Transport> usb;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      usb = usb_;
    }
    return usb ? usb->TakeNotice() : std::string();
  }

  // The hub at location (a, b) from enumeration index *index on; *index becomes its index.
  // Opening only that hub leaves the other hubs alone, and their faults unspent, while other
  // threads update them.
  std::unique_ptr<Device> OpenAt(Transport& t, uint32_t a, uint32_t b, uint32_t* index) {
    OpenProblem problem;
    uint32_t found = *index;
    std::unique_ptr<Device> device = OpenLockedAt(t, locks_, a, b, *index, &found, &problem);
    last_problem_.Set(device ? OpenProblem() : problem);
    if (device) *index = found;
    return device;
  }

  OpenProblem LastOpenProblem() { return last_problem_.Get(); }

  HubLocks& locks() { return locks_; }

  // `clock` is the clock of the device's transport, which the library keeps for good.
  QsHubHandle Add(std::unique_ptr<Device> device, Clock& clock) {
    std::lock_guard<std::mutex> lock(mutex_);
    while (next_ == 0 || handles_.count(next_)) ++next_;
    QsHubHandle h = next_++;
    handles_[h] = std::make_shared<HubClient>(std::shared_ptr<Device>(std::move(device)), clock);
    return h;
  }

  std::shared_ptr<HubClient> Find(QsHubHandle h) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = handles_.find(h);
    return it == handles_.end() ? nullptr : it->second;
  }

  std::shared_ptr<HubClient> Remove(QsHubHandle h) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = handles_.find(h);
    if (it == handles_.end()) return nullptr;
    std::shared_ptr<HubClient> c = it->second;
    handles_.erase(it);
    return c;
  }

  // The one callback of QsHub_SetChangeCallback: a new one replaces it, null ends it.
  int SetWatcher(void (*fn)(void*), void* context) {
    if (std::this_thread::get_id() == watcher_id_.load()) return QSHUB_E_INVALID;
    std::lock_guard<std::mutex> setting(set_mutex_);
    {
      // Taken while no callback runs, so that the old one is never called after this returns.
      std::lock_guard<std::mutex> calling(call_mutex_);
      single_ = Listener{fn, context};
    }
    return Rewatch();
  }

  // The callbacks of QsHub_AddChangeCallback, beside that one: several parts of one program
  // (a window, each run of several hubs) may follow the bus at the same time.
  int AddListener(void (*fn)(void*), void* context) {
    if (!fn) return QSHUB_E_INVALID;
    if (std::this_thread::get_id() == watcher_id_.load()) return QSHUB_E_INVALID;
    std::lock_guard<std::mutex> setting(set_mutex_);
    {
      std::lock_guard<std::mutex> calling(call_mutex_);
      added_.push_back(Listener{fn, context});
    }
    if (watcher_.joinable()) return 0;
    return Rewatch();
  }

  int RemoveListener(void (*fn)(void*), void* context) {
    if (std::this_thread::get_id() == watcher_id_.load()) return QSHUB_E_INVALID;
    std::lock_guard<std::mutex> setting(set_mutex_);
    bool found = false;
    {
      std::lock_guard<std::mutex> calling(call_mutex_);
      const auto at = std::find_if(added_.begin(), added_.end(), [&](const Listener& l) {
        return l.fn == fn && l.context == context;
      });
      if (at != added_.end()) {
        added_.erase(at);
        found = true;
      }
    }
    if (!single_.fn && added_.empty()) StopWatcher();
    return found ? 0 : QSHUB_E_INVALID;
  }

 private:
  struct Listener {
    void (*fn)(void*) = nullptr;
    void* context = nullptr;
  };

  // Under set_mutex_: the watcher afresh, from the bus as it is now, when anyone listens.
  int Rewatch() {
    StopWatcher();
    if (!single_.fn && added_.empty()) return 0;
    // The starting point is taken now, so that a change right after this call is reported.
    std::string first = Signature(*Current());
    std::lock_guard<std::mutex> lock(watch_mutex_);
    stop_ = false;
    watcher_ = std::thread([this, first] { Watch(first); });
    watcher_id_.store(watcher_.get_id());
    return 0;
  }

  void StopWatcher() {
    std::thread t;
    {
      std::lock_guard<std::mutex> lock(watch_mutex_);
      stop_ = true;
      t = std::move(watcher_);
    }
    WakeWatcher();
    if (t.joinable()) t.join();
    watcher_id_.store(std::thread::id());
  }

  static std::string Signature(Transport& t) {
    std::string s;
    for (const HubIdentity& id : t.Enumerate()) {
      s += std::to_string(id.location_a) + ":" + std::to_string(id.location_b) + ":" +
           std::to_string(id.vid) + ":" + std::to_string(id.pid) + "@" +
           std::to_string(id.address) + ";";
    }
    return s;
  }

  void CallListeners() {
    std::lock_guard<std::mutex> calling(call_mutex_);
    if (single_.fn) single_.fn(single_.context);
    for (const Listener& l : added_) l.fn(l.context);
  }

  void WakeWatcher() {
    const int fd = wake_pipe_[1];
    if (fd >= 0) {
      const char byte = 1;
      ssize_t ignored = ::write(fd, &byte, 1);
      (void)ignored;
    }
  }

  // Looks at the bus every kWatchLookMs, and at once when a watched folder of the transport
  // changes (a bench hub plugged, a device node made): a station's slot then sees its board in
  // a few milliseconds, not a quarter of a second later.
  void Watch(std::string last) {
    static constexpr int kWatchLookMs = 250;
    // Changes come in bursts (a state file and the bench's description, the nodes of both halves
    // of a hub): one look after the burst has settled.
    static constexpr int kSettleMs = 3;
    const int notify = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    std::shared_ptr<Transport> watched;
    auto watchFolders = [&] {
      std::shared_ptr<Transport> now = Current();
      if (now == watched || notify < 0) return;
      watched = now;
      for (const std::string& folder : watched->WatchFolders()) {
        inotify_add_watch(notify, folder.c_str(),
                          IN_CREATE | IN_DELETE | IN_CLOSE_WRITE | IN_MOVED_TO | IN_ATTRIB);
      }
    };
    for (;;) {
      watchFolders();
      {
        std::unique_lock<std::mutex> lock(watch_mutex_);
        if (stop_) break;
      }
      pollfd fds[2] = {{notify, POLLIN, 0}, {wake_pipe_[0], POLLIN, 0}};
      const int ready = ::poll(fds, 2, kWatchLookMs);
      bool relevant = ready == 0;  // the slow look
      if (ready > 0 && (fds[0].revents & POLLIN) != 0) {
        relevant = DrainEvents(notify, *watched) || relevant;
        ::poll(nullptr, 0, kSettleMs);
        DrainEvents(notify, *watched);
      }
      if (ready > 0 && (fds[1].revents & POLLIN) != 0) {
        char buf[16];
        while (::read(wake_pipe_[0], buf, sizeof buf) > 0) {
        }
      }
      {
        std::unique_lock<std::mutex> lock(watch_mutex_);
        if (stop_) break;
      }
      if (!relevant) continue;
      std::string now = Signature(*Current());
      if (now != last) {
        last = now;
        CallListeners();
      }
    }
    if (notify >= 0) ::close(notify);
  }

  // Reads every waiting event; true when one concerns the bus.
  static bool DrainEvents(int notify, Transport& transport) {
    bool relevant = false;
    alignas(inotify_event) char buf[4096];
    for (;;) {
      const ssize_t n = ::read(notify, buf, sizeof buf);
      if (n <= 0) break;
      for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buf + at);
        const std::string name = event->len > 0 ? std::string(event->name) : std::string();
        if ((event->mask & IN_Q_OVERFLOW) != 0 || transport.WatchedName(name)) relevant = true;
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    return relevant;
  }

 public:
  // Declared first so that it outlives the handles, which give their locks back to it.
  HubLocks locks_;
  std::mutex mutex_;
  std::map<QsHubHandle, std::shared_ptr<HubClient>> handles_;
  ThreadOpenProblem last_problem_;
  QsHubHandle next_ = 1;
  std::shared_ptr<Transport> usb_;
  std::map<std::string, std::shared_ptr<Transport>> benches_;
  bool capture_checked_ = false;
  std::shared_ptr<CaptureFile> capture_;
  std::set<std::string> reported_;

  std::mutex set_mutex_;
  std::mutex call_mutex_;        // held while callbacks run
  Listener single_;              // under set_mutex_ and call_mutex_
  std::vector<Listener> added_;  // likewise
  std::mutex watch_mutex_;
  bool stop_ = false;
  std::thread watcher_;
  std::atomic<std::thread::id> watcher_id_{};
  // Ends the watcher's wait at once when it is stopped.
  int wake_pipe_[2] = {-1, -1};
};

Library& Lib() {
  static Library library;
  return library;
}

// Runs `op` on the client behind a handle; an unknown handle is QSHUB_E_INVALID.
template <typename F>
int WithHub(QsHubHandle h, F&& op) {
  std::shared_ptr<HubClient> c = Lib().Find(h);
  if (!c) return QSHUB_E_INVALID;
  return op(*c);
}

}  // namespace
}  // namespace qshub

using qshub::HubClient;
using qshub::Lib;
using qshub::WithHub;
namespace p = qshub::protocol;

extern "C" {

QsHubHandle QsHub_Open(uint32_t* index) {
  if (!index) return 0;
  std::shared_ptr<qshub::Transport> t = Lib().Current();
  std::unique_ptr<qshub::Device> d = Lib().Open(*t, *index);
  if (!d) {
    Lib().ReportProblem(*t);
    return 0;
  }
  return Lib().Add(std::move(d), t->clock());
}

QsHubHandle QsHub_OpenAt(uint32_t a, uint32_t b, uint32_t* index) {
  if (!index) return 0;
  std::shared_ptr<qshub::Transport> t = Lib().Current();
  std::unique_ptr<qshub::Device> d = Lib().OpenAt(*t, a, b, index);
  if (!d) {
    Lib().ReportProblem(*t);
    return 0;
  }
  return Lib().Add(std::move(d), t->clock());
}

int QsHub_Close(QsHubHandle h) {
  std::shared_ptr<HubClient> c = Lib().Remove(h);
  if (!c) return QSHUB_E_INVALID;
  return c->device().Close();
}

int QsHub_Speed(QsHubHandle h, uint32_t* speed) {
  if (!speed) return QSHUB_E_INVALID;
  return WithHub(h, [&](HubClient& c) { return c.device().Speed(speed); });
}

int QsHub_VIDPID(QsHubHandle h, uint16_t* vid, uint16_t* pid) {
  if (!vid || !pid) return QSHUB_E_INVALID;
  return WithHub(h, [&](HubClient& c) { return c.device().Ids(vid, pid); });
}

int QsHub_GetLocation(QsHubHandle h, uint32_t* a, uint32_t* b) {
  if (!a || !b) return QSHUB_E_INVALID;
  return WithHub(h, [&](HubClient& c) { return c.device().Location(a, b); });
}

int QsHub_GetAddrCheckSum(QsHubHandle h, uint32_t* value) {
  return WithHub(h, [&](HubClient& c) { return c.AddrCheckSum(value); });
}

int QsHub_Status(QsHubHandle h, uint8_t* buf, uint32_t len) {
  return WithHub(h, [&](HubClient& c) { return c.Status(buf, len); });
}

int QsHub_VdCmdEnable(QsHubHandle h, uint32_t on) {
  return WithHub(h, [&](HubClient& c) { return c.VendorCommands(on); });
}

int QsHub_SWReset(QsHubHandle h) {
  return WithHub(h, [&](HubClient& c) { return c.SoftwareReset(); });
}

int QsHub_FWReset(QsHubHandle h, uint16_t value) {
  return WithHub(h, [&](HubClient& c) { return c.FirmwareReset(value); });
}

int QsHub_ResetCode(QsHubHandle h, uint32_t a, uint32_t b) {
  return WithHub(h, [&](HubClient& c) { return c.ResetCode(a, b); });
}

int QsHub_ChangeMCUClk(QsHubHandle h, uint32_t value) {
  return WithHub(h, [&](HubClient& c) { return c.McuClock(value); });
}

int QsHub_EraseFlash2(QsHubHandle h, uint32_t mode, uint32_t timeoutMs) {
  return WithHub(h, [&](HubClient& c) { return c.EraseFlash(mode, timeoutMs); });
}

int QsHub_WriteFlash2(QsHubHandle h, uint32_t offset, const uint8_t* buf, uint32_t len) {
  return WithHub(h, [&](HubClient& c) { return c.WriteFlash(offset, buf, len); });
}

int QsHub_ReadFlash2(QsHubHandle h, uint32_t offset, uint8_t* buf, uint32_t len) {
  return WithHub(h, [&](HubClient& c) { return c.ReadFlash(offset, buf, len); });
}

int QsHub_WriteEEPROM(QsHubHandle h, uint32_t offset, const uint8_t* buf, uint32_t len) {
  return WithHub(h, [&](HubClient& c) { return c.WriteEeprom(offset, buf, len); });
}

int QsHub_ReadEEPROM(QsHubHandle h, uint32_t offset, uint8_t* buf, uint32_t len) {
  return WithHub(h, [&](HubClient& c) { return c.ReadEeprom(offset, buf, len); });
}

int QsHub_WriteEfuse(QsHubHandle h, uint32_t offset, const uint8_t* buf, uint32_t len) {
  return WithHub(h, [&](HubClient& c) { return c.WriteEfuse(offset, buf, len); });
}

int QsHub_ReadEfuse(QsHubHandle h, uint32_t offset, uint8_t* buf, uint32_t len) {
  return WithHub(h, [&](HubClient& c) { return c.ReadEfuse(offset, buf, len); });
}

int QsHub_ReadMem(QsHubHandle h, uint16_t addr, uint8_t* buf, uint32_t len) {
  return WithHub(h, [&](HubClient& c) { return c.ReadMem(addr, buf, len); });
}

int QsHub_WriteMem(QsHubHandle h, uint16_t addr, const uint8_t* buf, uint32_t len) {
  return WithHub(h, [&](HubClient& c) { return c.WriteMem(addr, buf, len); });
}

int QsHub_CtlPipeOut(QsHubHandle h, const uint8_t setup[8], const uint8_t* data) {
  return WithHub(h, [&](HubClient& c) {
    if (!setup) return static_cast<int>(p::kInvalidArgument);
    const p::Setup s = p::DecodeSetup(setup);
    if (s.length > 0 && !data) return static_cast<int>(p::kInvalidArgument);
    std::vector<uint8_t> copy(data, data + s.length);
    return static_cast<int>(c.Raw(setup, copy.data(), false, true));
  });
}

int QsHub_CtlPipeIn(QsHubHandle h, const uint8_t setup[8], uint8_t* data) {
  return WithHub(h, [&](HubClient& c) { return c.Raw(setup, data, true, true); });
}

int QsHub_CtlPipeNoDataOut(QsHubHandle h, const uint8_t setup[8]) {
  return WithHub(h, [&](HubClient& c) { return c.Raw(setup, nullptr, false, false); });
}

int QsHub_GetVendorSetting(QsHubHandle h, uint8_t* buf, uint32_t count) {
  return WithHub(h, [&](HubClient& c) { return c.VendorSetting(buf, count); });
}

int QsHub_UpdateFWByVIDPID(const uint8_t* image, uint32_t len, uint16_t vid, uint16_t pid,
                           QsHubProgressFn fn, void* /*context: not used, as documented*/) {
  std::shared_ptr<qshub::Transport> t = Lib().Current();
  std::string refusal;
  int rc = qshub::UpdateFirmwareById(*t, Lib().locks(), image, len, vid, pid, fn, &refusal);
  if (rc == p::kNoDevice) Lib().ReportProblem(*t);
  // The program knows only that the update failed; the line says which hub lied, and how.
  if (!refusal.empty()) std::fprintf(stderr, "QsHubLib: %s; not updated\n", refusal.c_str());
  return rc;
}

int QsHub_UpdateEfuseByVIDPID(const uint8_t* image, uint32_t len, uint16_t vid, uint16_t pid,
                              QsHubProgressFn fn, void* /*context*/) {
  std::shared_ptr<qshub::Transport> t = Lib().Current();
  int rc = qshub::UpdateEfuseById(*t, Lib().locks(), image, len, vid, pid, fn);
  if (rc == p::kNoDevice) Lib().ReportProblem(*t);
  return rc;
}

int QsHub_GetOpenProblem(uint32_t* kind, char* hub, uint32_t len, uint32_t* holder) {
  const qshub::OpenProblem problem = Lib().LastOpenProblem();
  if (kind) *kind = static_cast<uint32_t>(problem.kind);
  if (holder) *holder = problem.holder;
  if (hub && len > 0) {
    const size_t n = std::min<size_t>(problem.hub.size(), len - 1);
    std::memcpy(hub, problem.hub.data(), n);
    hub[n] = '\0';
  }
  return 0;
}

int QsHub_GetNotice(char* text, uint32_t len) {
  if (!text || len == 0) return 0;
  const std::string notice = Lib().TakeNotice();
  if (notice.empty()) return 0;
  const size_t n = std::min<size_t>(notice.size(), len - 1);
  std::memcpy(text, notice.data(), n);
  text[n] = '\0';
  return 1;
}

int QsHub_SetChangeCallback(void (*fn)(void* context), void* context) {
  return Lib().SetWatcher(fn, context);
}

int QsHub_AddChangeCallback(void (*fn)(void* context), void* context) {
  return Lib().AddListener(fn, context);
}

int QsHub_RemoveChangeCallback(void (*fn)(void* context), void* context) {
  return Lib().RemoveListener(fn, context);
}

int QsHub_GetEnumeration(QsHubHandle h, uint32_t* value) {
  if (!value) return QSHUB_E_INVALID;
  // What the open saw: asking the hub would be a request of its own.
  return WithHub(h, [&](HubClient& c) {
    *value = c.device().Enumeration();
    return static_cast<int>(p::kOk);
  });
}

int QsHub_ListLocations(uint32_t* pairs, uint32_t max, uint32_t* count) {
  if (!count || (max > 0 && !pairs)) return QSHUB_E_INVALID;
  std::vector<std::pair<uint32_t, uint32_t>> seen;
  for (const qshub::HubIdentity& id : Lib().Current()->Enumerate()) {
    const auto place = std::make_pair(id.location_a, id.location_b);
    if (std::find(seen.begin(), seen.end(), place) == seen.end()) seen.push_back(place);
  }
  *count = static_cast<uint32_t>(seen.size());
  for (uint32_t n = 0; n < max && n < seen.size(); ++n) {
    pairs[2 * n] = seen[n].first;
    pairs[2 * n + 1] = seen[n].second;
  }
  return 0;
}

int QsHub_SendUrb(QsHubHandle h, const uint8_t* /*urb*/, uint32_t /*len*/) {
  return WithHub(h, [](HubClient&) { return static_cast<int>(p::kRefused); });
}

int QsHub_SendDescriptorRequest(QsHubHandle h, uint8_t /*type*/, uint8_t* /*buf*/,
                                uint32_t /*len*/) {
  return WithHub(h, [](HubClient&) { return static_cast<int>(p::kRefused); });
}

int QsHub_PortStatus(QsHubHandle h, uint32_t /*port*/, uint32_t* /*status*/) {
  return WithHub(h, [](HubClient&) { return static_cast<int>(p::kRefused); });
}

int QsMultiHub_Open(uint32_t* count) {
  if (!count) return QSHUB_E_INVALID;
  *count = static_cast<uint32_t>(Lib().Current()->Enumerate().size());
  return 0;
}

int QsMultiHub_TurnOffSS(QsHubHandle h) {
  return WithHub(h, [](HubClient&) { return static_cast<int>(p::kRefused); });
}

}  // extern "C"
