#include "emulator/bench.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>

namespace qshub::emu {
namespace p = qshub::protocol;

namespace {

constexpr uint32_t kStateHeaderSize = 4096;
constexpr uint64_t kMaxIniSize = 1u << 20;
static_assert(sizeof(HubState) <= kStateHeaderSize, "state header must fit its window");

std::string HubFile(const std::string& dir, int hub, const char* medium) {
  return dir + "/hub" + std::to_string(hub) + "." + medium;
}

bool ReadWholeFile(const std::string& path, std::string* out, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    if (error) *error = "cannot read " + path + ": " + std::strerror(errno);
    return false;
  }
  std::ostringstream ss;
  ss << in.rdbuf();
  *out = ss.str();
  if (out->size() > kMaxIniSize) {
    if (error) *error = path + " is larger than 1 MiB";
    return false;
  }
  return true;
}

bool WriteFileAtomically(const std::string& path, const std::string& text, std::string* error) {
  std::string tmp = path + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) {
      if (error) *error = "cannot write " + tmp;
      return false;
    }
  }
  if (std::rename(tmp.c_str(), path.c_str()) != 0) {
    if (error) *error = "cannot replace " + path + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

// splitmix64: small, seedable and identical on every machine.
uint64_t Mix(uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

uint64_t FaultRandom(uint64_t seed, int hub, const std::string& op, uint64_t call) {
  uint64_t h = Mix(seed) ^ Mix(static_cast<uint64_t>(hub) + 0x100);
  for (char c : op) h = Mix(h ^ static_cast<uint8_t>(c));
  return Mix(h ^ call);
}

}  // namespace

int64_t BenchNowMs() {
  // Wall time, not a monotonic clock: absences must carry over between processes and reboots.
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

bool ParseMediumKind(const std::string& name, MediumKind* kind) {
  static const std::map<std::string, MediumKind> kinds = {{"flash", MediumKind::kFlash},
                                                          {"eeprom", MediumKind::kEeprom},
                                                          {"efuse", MediumKind::kEfuse},
                                                          {"spi", MediumKind::kSpi},
                                                          {"mem", MediumKind::kMem}};
  for (const auto& [n, k] : kinds) {
    if (EqualsNoCase(n, name)) {
      *kind = k;
      return true;
    }
  }
  return false;
}

const char* MediumName(MediumKind kind) {
  switch (kind) {
    case MediumKind::kFlash:
      return "flash";
    case MediumKind::kEeprom:
      return "eeprom";
    case MediumKind::kEfuse:
      return "efuse";
    case MediumKind::kSpi:
      return "spi";
    case MediumKind::kMem:
      return "mem";
  }
  return "?";
}

// One locked transaction on the bench files.
class Bench::Txn {
 public:
  struct Hub {
    HubConfig* cfg = nullptr;
    HubState st;
    HubState loaded;
    std::unique_ptr<FileMedium> flash, eeprom, efuse, spi, ram, sregs;
    bool media_open = false;
    bool force_write = false;
  };

  explicit Txn(Bench& bench) : bench_(bench), guard_(bench.mutex_) {
    now = BenchNowMs();
    // A bench folder that was removed and made again has a new lock file; a descriptor of the
    // old one would lock nothing that other processes see.
    if (bench_.lock_fd_ >= 0) {
      struct stat held, named;
      std::string path = bench_.dir_ + "/bench.lock";
      if (::fstat(bench_.lock_fd_, &held) != 0 || ::stat(path.c_str(), &named) != 0 ||
          held.st_ino != named.st_ino || held.st_dev != named.st_dev) {
        ::close(bench_.lock_fd_);
        bench_.lock_fd_ = -1;
      }
    }
    if (bench_.lock_fd_ < 0) {
      std::string path = bench_.dir_ + "/bench.lock";
      bench_.lock_fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
      lock_errno_ = errno;
    }
    if (bench_.lock_fd_ >= 0) {
      while (::flock(bench_.lock_fd_, LOCK_EX) != 0 && errno == EINTR) {
      }
      locked_ = true;
    }
  }
  ~Txn() {
    if (locked_) ::flock(bench_.lock_fd_, LOCK_UN);
  }

  bool Load(std::string* error) {
    if (!locked_) {
      *error = "no bench folder " + bench_.dir_ + " (" + std::strerror(lock_errno_) + ")";
      return false;
    }
    std::string text;
    if (!ReadWholeFile(bench_.dir_ + "/bench.ini", &text, error)) return false;
    std::string why;
    if (!doc_.Parse(text, &why)) {
      *error = "bench.ini " + why;
      return false;
    }
    if (!ParseBenchConfig(doc_, &cfg_, error)) return false;
    bench_.last_error_.clear();  // a bench that was fixed has nothing left to report
    return true;
  }

  const BenchConfig& cfg() const { return cfg_; }
  IniDocument& doc() {
    doc_dirty_ = true;
    return doc_;
  }

  bool OpenMedia(Hub& h, std::string* error) {
    if (h.media_open) return true;
    const std::string& d = bench_.dir_;
    int n = h.cfg->number;
    h.flash = FileMedium::Open(HubFile(d, n, "flash"), 0, h.cfg->flash_size, 0xFF, true, error);
    if (!h.flash) return false;
    h.eeprom = FileMedium::Open(HubFile(d, n, "eeprom"), 0, p::kEepromSize, 0xFF, true, error);
    if (!h.eeprom) return false;
    h.efuse = FileMedium::Open(HubFile(d, n, "efuse"), 0, p::kEfuseSize, 0x00, true, error);
    if (!h.efuse) return false;
    if (h.cfg->scaler) {
      h.spi = FileMedium::Open(HubFile(d, n, "spi"), 0, kSpiSize, 0xFF, true, error);
      if (!h.spi) return false;
    }
    std::string state = HubFile(d, n, "state");
    h.ram = FileMedium::Open(state, kStateHeaderSize, p::kMemSize, 0, false, error);
    if (!h.ram) return false;
    h.sregs = FileMedium::Open(state, kStateHeaderSize + p::kMemSize, 0x10000, 0, false, error);
    if (!h.sregs) return false;
    h.media_open = true;
    return true;
  }

  HubMedia Media(Hub& h) {
    HubMedia m;
    m.flash = h.flash.get();
    m.eeprom = h.eeprom.get();
    m.efuse = h.efuse.get();
    m.spi = h.spi.get();
    m.ram = h.ram.get();
    m.scaler_regs = h.sregs.get();
    return m;
  }

  // Loads a hub and brings its state in line with Present, powering it on when it was plugged
  // in (or never ran).
  Hub* GetHub(int number, std::string* error) {
    auto it = hubs_.find(number);
    if (it != hubs_.end()) return &it->second;
    HubConfig* cfg = cfg_.MutableHub(number);
    if (!cfg) {
      *error = "bench has no [Hub " + std::to_string(number) + "]";
      return nullptr;
    }
    Hub& h = hubs_[number];
    h.cfg = cfg;
    std::string path = HubFile(bench_.dir_, number, "state");
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    bool valid = false;
    if (fd >= 0) {
      HubState st;
      valid = ::pread(fd, &st, sizeof st, 0) == static_cast<ssize_t>(sizeof st) &&
              st.magic == HubState::kMagic && st.version == HubState::kVersion;
      if (valid) h.st = st;
      ::close(fd);
    }
    h.loaded = h.st;
    h.force_write = !valid;
    if (!valid || (cfg->present && !h.st.present)) {
      if (cfg->present) {
        if (!PowerOn(h, error)) {
          hubs_.erase(number);
          return nullptr;
        }
      } else {
        HubState off;
        off.magic = HubState::kMagic;
        off.version = HubState::kVersion;
        off.session = h.st.session + 1;
        h.st = off;
      }
    } else if (!cfg->present && h.st.present) {
      Unplug(h);
    }
    return &h;
  }

  bool PowerOn(Hub& h, std::string* error) {
    if (!OpenMedia(h, error)) return false;
    HubModel model(*h.cfg, cfg_.bench, &h.st, Media(h), now);
    model.PowerOn();
    return true;
  }

  static void Unplug(Hub& h) {
    h.st.present = 0;
    h.st.session += 1;
    h.st.vendor_commands = 0;
  }

  bool OnBus(const Hub& h) const {
    return h.cfg->present && h.st.present && !h.st.gone && now >= h.st.absent_until_ms;
  }

  bool Enumeration(std::vector<Hub*>* list, std::string* error) {
    std::vector<Hub*> plain, moved;
    for (const HubConfig& c : cfg_.hubs) {
      Hub* h = GetHub(c.number, error);
      if (!h) return false;
      if (!OnBus(*h)) continue;
      (h->st.enum_index >= 0 ? moved : plain).push_back(h);
    }
    std::stable_sort(moved.begin(), moved.end(),
                     [](Hub* a, Hub* b) { return a->st.enum_index < b->st.enum_index; });
    for (Hub* h : moved) {
      size_t at = std::min(plain.size(), static_cast<size_t>(h->st.enum_index));
      plain.insert(plain.begin() + static_cast<std::ptrdiff_t>(at), h);
    }
    *list = plain;
    return true;
  }

  // Applies the faults configured for `op` to this call. Returns a failure when the call must
  // fail; sets *corrupt when its read-back must be damaged.
  p::Status Faults(Hub& h, const std::string& op, bool* corrupt) {
    HubFaults& f = h.cfg->faults;
    const std::string& section = h.cfg->section;
    const uint64_t call = h.st.calls++;
    if (f.drop_after) {
      if (*f.drop_after == 0) {
        doc().Set(section, "Present", "0");
        doc().Remove(section, "DropAfter");
        f.drop_after.reset();
        Unplug(h);
        return p::kNoDevice;
      }
      f.drop_after = *f.drop_after - 1;
      doc().Set(section, "DropAfter", std::to_string(*f.drop_after));
    }
    auto consume = [&](std::map<std::string, FaultCount>& counts, const char* kind) {
      auto it = counts.find(op);
      if (it == counts.end() || !it->second.Active()) return false;
      if (it->second.skip > 0) {
        it->second.skip -= 1;
        doc().Set(section, std::string(kind) + op, FaultCountText(it->second));
        return false;
      }
      if (!it->second.always) {
        it->second.n -= 1;
        std::string key = std::string(kind) + op;
        if (it->second.n == 0) {
          // Keep the key present but spent, so the file shows what was configured.
          doc().Set(section, key, "0");
        } else {
          doc().Set(section, key, FaultCountText(it->second));
        }
      }
      return true;
    };
    if (consume(f.fail, "Fail.")) return p::kIoError;
    auto rate = f.rate.find(op);
    if (rate != f.rate.end() && rate->second > 0 &&
        FaultRandom(cfg_.bench.seed, h.cfg->number, op, call) % 100 < rate->second)
      return p::kIoError;
    if (corrupt) *corrupt = consume(f.corrupt, "Corrupt.");
    return p::kOk;
  }

  void AfterReset(Hub& h) {
    HubFaults& f = h.cfg->faults;
    h.st.enum_index = -1;
    if (f.no_return) {
      h.st.gone = 1;
      doc().Remove(h.cfg->section, "NoReturn");
      f.no_return = false;
    }
    if (f.return_at) {
      h.st.enum_index = static_cast<int32_t>(*f.return_at);
      doc().Remove(h.cfg->section, "ReturnAt");
      f.return_at.reset();
    }
  }

  void Log(int hub, const uint8_t setup[8], const uint8_t* data, uint32_t n, p::Status rc) {
    if (!cfg_.bench.log) return;
    std::string line = std::to_string(hub) + " " + FormatHexBytes(setup, 8, false) + " " +
                       std::to_string(static_cast<int>(rc)) + " ";
    if (n == 0 || !data) {
      line += "-";
    } else if (n <= 256) {
      line += FormatHexBytes(data, n, false);
    } else {
      line += FormatHexBytes(data, 32, false) + "...";
    }
    line += "\n";
    std::string path = bench_.dir_ + "/" + cfg_.bench.log_file;
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    ssize_t ignored = ::write(fd, line.data(), line.size());
    (void)ignored;
    ::close(fd);
  }

  bool Commit(std::string* error) {
    bool ok = true;
    for (auto& [number, h] : hubs_) {
      if (!h.force_write && std::memcmp(&h.st, &h.loaded, sizeof h.st) == 0) continue;
      h.force_write = false;
      std::string path = HubFile(bench_.dir_, number, "state");
      int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
      bool wrote =
          fd >= 0 && ::pwrite(fd, &h.st, sizeof h.st, 0) == static_cast<ssize_t>(sizeof h.st);
      if (fd >= 0) ::close(fd);
      if (!wrote) {
        if (error) *error = "cannot write " + path;
        ok = false;
      }
      h.loaded = h.st;
    }
    if (doc_dirty_) {
      ok = WriteFileAtomically(bench_.dir_ + "/bench.ini", doc_.Serialize(), error) && ok;
      doc_dirty_ = false;
    }
    return ok;
  }

  int64_t now = 0;

 private:
  Bench& bench_;
  std::lock_guard<std::mutex> guard_;
  bool locked_ = false;
  int lock_errno_ = 0;
  IniDocument doc_;
  BenchConfig cfg_;
  bool doc_dirty_ = false;
  std::map<int, Hub> hubs_;
};

Bench::Bench(std::string dir) : dir_(std::move(dir)) {
  while (dir_.size() > 1 && dir_.back() == '/') dir_.pop_back();
}

Bench::~Bench() {
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

std::string Bench::last_error() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return last_error_;
}

void Bench::SetError(const std::string& e) {
  last_error_ = e;
}

namespace {
HubInfo InfoOf(const HubConfig& c, uint32_t session) {
  HubInfo i;
  i.number = c.number;
  i.session = session;
  i.vid = c.vid;
  i.pid = c.pid;
  i.speed = c.speed;
  i.location_a = c.location_a;
  i.location_b = c.location_b;
  return i;
}
}  // namespace

p::Status Bench::Enumerate(std::vector<HubInfo>* hubs) {
  hubs->clear();
  Txn t(*this);
  std::string error;
  std::vector<Txn::Hub*> list;
  if (!t.Load(&error) || !t.Enumeration(&list, &error)) {
    SetError(error);
    return p::kNoDevice;
  }
  for (Txn::Hub* h : list) hubs->push_back(InfoOf(*h->cfg, h->st.session));
  t.Commit(&error);
  return p::kOk;
}

p::Status Bench::Open(uint32_t index, HubInfo* info) {
  Txn t(*this);
  std::string error;
  std::vector<Txn::Hub*> list;
  if (!t.Load(&error) || !t.Enumeration(&list, &error)) {
    SetError(error);
    return p::kNoDevice;
  }
  if (index >= list.size()) {
    t.Commit(&error);
    return p::kNoDevice;
  }
  Txn::Hub& h = *list[index];
  p::Status rc = t.Faults(h, "Open", nullptr);
  if (rc == p::kOk) *info = InfoOf(*h.cfg, h.st.session);
  t.Commit(&error);
  return rc;
}

p::Status Bench::Query(const HubRef& ref, const char* op, HubInfo* info) {
  Txn t(*this);
  std::string error;
  if (!t.Load(&error)) {
    SetError(error);
    return p::kNoDevice;
  }
  Txn::Hub* h = t.GetHub(ref.number, &error);
  if (!h || !t.OnBus(*h) || h->st.session != ref.session) {
    t.Commit(&error);
    return p::kNoDevice;
  }
  p::Status rc = t.Faults(*h, op, nullptr);
  if (rc == p::kOk && info) *info = InfoOf(*h->cfg, h->st.session);
  t.Commit(&error);
  return rc;
}

p::Status Bench::Transfer(const HubRef& ref, const uint8_t raw[8], uint8_t* data) {
  Txn t(*this);
  std::string error;
  if (!t.Load(&error)) {
    SetError(error);
    return p::kNoDevice;
  }
  const p::Setup setup = p::DecodeSetup(raw);
  Txn::Hub* h = t.GetHub(ref.number, &error);
  if (!h || !t.OnBus(*h) || h->st.session != ref.session) {
    t.Commit(&error);
    return p::kNoDevice;
  }
  if (!t.OpenMedia(*h, &error)) {
    SetError(error);
    return p::kIoError;
  }
  const std::string op = p::OperationOf(setup);
  bool corrupt = false;
  p::Status rc = t.Faults(*h, op, &corrupt);
  if (rc == p::kOk) {
    HubModel model(*h->cfg, t.cfg().bench, &h->st, t.Media(*h), t.now);
    std::optional<PowerCut>& cut = h->cfg->faults.power_cut;
    if (cut) {
      model.ArmPowerCut(cut->after, cut->rest,
                        FaultRandom(t.cfg().bench.seed, h->cfg->number, "PowerCut", h->st.calls));
    }
    rc = model.Transfer(setup, data);
    if (model.reset_started() != ResetKind::kNone) t.AfterReset(*h);
    if (cut && model.power_lost()) {
      t.doc().Remove(h->cfg->section, "PowerCut");
      cut.reset();
    } else if (cut && model.changes_left() != cut->after) {
      cut->after = model.changes_left();
      t.doc().Set(h->cfg->section, "PowerCut", PowerCutText(*cut));
    }
    if (rc == p::kOk && corrupt && p::IsDeviceToHost(setup) && setup.length > 0) {
      uint64_t bit = FaultRandom(t.cfg().bench.seed, h->cfg->number, op + "#bit", h->st.calls) %
                     (static_cast<uint64_t>(setup.length) * 8);
      data[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
    }
  }
  t.Log(ref.number, raw, data, setup.length, rc);
  if (!t.Commit(&error)) SetError(error);
  return rc;
}

bool Bench::Plug(int hub, bool present, std::string* error) {
  Txn t(*this);
  if (!t.Load(error)) return false;
  Txn::Hub* h = t.GetHub(hub, error);
  if (!h) return false;
  t.doc().Set(h->cfg->section, "Present", present ? "1" : "0");
  h->cfg->present = present;
  if (present) {
    if (!h->st.present || h->st.gone) {
      h->st.gone = 0;
      if (!t.PowerOn(*h, error)) return false;
    }
  } else if (h->st.present) {
    Txn::Unplug(*h);
  }
  return t.Commit(error);
}

bool Bench::SetEntry(int hub, const std::string& key, const std::string& value,
                     std::string* error) {
  if (!ValidateEntry(hub, key, value, error)) return false;
  Txn t(*this);
  if (!t.Load(error)) return false;
  std::string section = "Bench";
  if (hub >= 0) {
    const HubConfig* c = t.cfg().Hub(hub);
    section = c ? c->section : HubSectionName(hub);
  }
  t.doc().Set(section, key, value);
  // Refuse a change that would leave the whole bench unreadable (CodeSize > FlashSize, say).
  BenchConfig check;
  if (!ParseBenchConfig(t.doc(), &check, error)) return false;
  return t.Commit(error);
}

bool Bench::ClearFaults(int hub, std::string* error) {
  Txn t(*this);
  if (!t.Load(error)) return false;
  const HubConfig* c = t.cfg().Hub(hub);
  if (!c) {
    *error = "bench has no [Hub " + std::to_string(hub) + "]";
    return false;
  }
  for (const auto& [key, value] : t.doc().Entries(c->section)) {
    bool fault = EqualsNoCase(key, "DropAfter") || EqualsNoCase(key, "NoReturn") ||
                 EqualsNoCase(key, "ReturnAt") || EqualsNoCase(key, "PowerCut");
    for (const char* prefix : {"Fail.", "Corrupt.", "FailRate."}) {
      size_t n = std::strlen(prefix);
      if (key.size() > n && EqualsNoCase(key.substr(0, n), prefix)) fault = true;
    }
    if (fault) t.doc().Remove(c->section, key);
  }
  return t.Commit(error);
}

// The medium of a kind; null with a message when the hub has none (only the
// SPI flash is optional).
static Medium* MediumOf(const HubMedia& m, MediumKind kind, int hub, std::string* error) {
  Medium* medium = kind == MediumKind::kFlash    ? m.flash
                   : kind == MediumKind::kEeprom ? m.eeprom
                   : kind == MediumKind::kEfuse  ? m.efuse
                   : kind == MediumKind::kSpi    ? m.spi
                                                 : m.ram;
  if (!medium) {
    *error = "hub " + std::to_string(hub) + " has no " + MediumName(kind) + " (Scaler=0)";
  }
  return medium;
}

bool Bench::LoadMedium(int hub, MediumKind kind, const std::vector<uint8_t>& bytes, uint32_t offset,
                       std::string* error) {
  Txn t(*this);
  if (!t.Load(error)) return false;
  Txn::Hub* h = t.GetHub(hub, error);
  if (!h || !t.OpenMedia(*h, error)) return false;
  Medium* target = MediumOf(t.Media(*h), kind, hub, error);
  if (!target) return false;
  if (!target->Contains(offset, bytes.size())) {
    *error = std::to_string(bytes.size()) + " bytes at offset " + std::to_string(offset) +
             " do not fit the " + MediumName(kind) + " of " + std::to_string(target->Size()) +
             " bytes";
    return false;
  }
  if (!target->Write(offset, bytes.data(), static_cast<uint32_t>(bytes.size()))) {
    *error = std::string("cannot write the ") + MediumName(kind);
    return false;
  }
  return t.Commit(error);
}

bool Bench::DumpMedium(int hub, MediumKind kind, std::vector<uint8_t>* bytes, std::string* error) {
  Txn t(*this);
  if (!t.Load(error)) return false;
  Txn::Hub* h = t.GetHub(hub, error);
  if (!h || !t.OpenMedia(*h, error)) return false;
  Medium* source = MediumOf(t.Media(*h), kind, hub, error);
  if (!source) return false;
  bytes->assign(source->Size(), 0);
  if (!source->Read(0, bytes->data(), source->Size())) {
    *error = std::string("cannot read the ") + MediumName(kind);
    return false;
  }
  return t.Commit(error);
}

bool Bench::Snapshot(std::vector<HubSnapshot>* hubs, BenchSettings* settings, std::string* error) {
  Txn t(*this);
  if (!t.Load(error)) return false;
  hubs->clear();
  for (const HubConfig& c : t.cfg().hubs) {
    Txn::Hub* h = t.GetHub(c.number, error);
    if (!h) return false;
    HubSnapshot s;
    s.config = c;
    s.state = h->st;
    s.on_bus = t.OnBus(*h);
    s.absent_ms_left = std::max<int64_t>(0, h->st.absent_until_ms - t.now);
    hubs->push_back(s);
  }
  if (settings) *settings = t.cfg().bench;
  return t.Commit(error);
}

std::vector<uint8_t> MakeFirmwareImage(uint32_t size, uint16_t version, uint32_t version_addr,
                                       uint32_t tag_offset) {
  std::vector<uint8_t> image(size, 0xFF);
  if (version_addr + 2 <= size) {
    image[version_addr] = static_cast<uint8_t>(version >> 8);
    image[version_addr + 1] = static_cast<uint8_t>(version);
  }
  if (tag_offset + 2 <= size) {
    image[tag_offset] = 0x55;
    image[tag_offset + 1] = 0xAA;
  }
  return image;
}

bool CreateBench(const std::string& dir, const CreateOptions& o, std::string* error) {
  if (o.hubs < 1 || o.hubs > 16) {
    *error = "a bench holds 1 to 16 hubs";
    return false;
  }
  if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
    *error = "cannot create " + dir + ": " + std::strerror(errno);
    return false;
  }
  std::string ini = dir + "/bench.ini";
  struct stat st;
  if (!o.force && ::stat(ini.c_str(), &st) == 0) {
    *error = ini + " exists already";
    return false;
  }
  std::ostringstream text;
  const char* t = o.fast ? "0" : nullptr;
  text << "; Emulated hub bench. Format: emulator/README.md\n"
       << "[Bench]\n"
       << "ResetAbsentMs=" << (t ? t : "2000") << "\n"
       << "QuickResetAbsentMs=" << (t ? t : "500") << "\n"
       << "EraseMs=" << (t ? t : "1500") << "\n"
       << "SpiEraseMs=" << (t ? t : "300") << "\n"
       << "SpiWriteMs=" << (t ? t : "2") << "\n"
       << "Seed=1\n"
       << "Log=0\n";
  for (int n = 0; n < o.hubs; ++n) {
    HubConfig c;
    text << "\n[Hub " << n << "]\n"
         << "Speed=3\n"
         << "Present=1\n"
         << "RomCode=0\n"
         << "FlashSize=0x" << std::hex << c.flash_size << "\n"
         << "CodeSize=0x" << c.code_size << std::dec << "\n"
         << "Scaler=" << (o.scaler ? 1 : 0) << "\n";
  }
  for (int n = 0; n < o.hubs; ++n) {
    for (const char* m : {"flash", "eeprom", "efuse", "spi", "state"})
      ::unlink(HubFile(dir, n, m).c_str());
  }
  if (!WriteFileAtomically(ini, text.str(), error)) return false;
  Bench bench(dir);
  for (int n = 0; n < o.hubs; ++n) {
    if (!o.blank) {
      HubConfig c;
      std::vector<uint8_t> fw =
          MakeFirmwareImage(c.code_size, o.fw_version, c.fw_version_addr, c.code_size - 256);
      if (!bench.LoadMedium(n, MediumKind::kFlash, fw, 0, error)) return false;
    }
    // Power the hub on now, with its flash in place, so that it starts as it would on a desk.
    if (!bench.Plug(n, true, error)) return false;
  }
  // The state was powered on before the firmware was loaded; start again from the files.
  for (int n = 0; n < o.hubs; ++n) {
    if (!bench.Plug(n, false, error) || !bench.Plug(n, true, error)) return false;
  }
  return true;
}

}  // namespace qshub::emu
