/*
 * Gives threads and processes turns at a bench folder and keeps its files in step with what
 * happens to the hubs. A Txn takes the store's mutex, then a file lock; Load comes next, as it
 * provides the configuration that the other methods read. GetHub brings in a hub's saved state
 * once per Txn and reconciles it with the configured presence. Faults and AfterReset change that
 * state and use up settings in the document. Commit writes changed state headers and bench.ini;
 * the destructor only drops an outdated cache and unlocks.
 */
#include "emulator/bench_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>

#include "emulator/seeded_mix.h"

namespace qshub::emu {
namespace p = qshub::protocol;

namespace {

// The state file starts with this window for HubState, and the hub's RAM and scaler registers
// follow it. The assertion below keeps a growing HubState from running into the RAM.
constexpr uint32_t kStateHeaderSize = 4096;
constexpr uint64_t kMaxIniSize = 1u << 20;
static_assert(sizeof(HubState) <= kStateHeaderSize, "state header must fit its window");

bool ReadWholeFile(const std::string& path, std::string* out, std::string* error) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (error) *error = "cannot read " + path + ": " + std::strerror(errno);
    return false;
  }
  out->clear();
  struct stat st;
  // The size is only a hint for reserving memory. The limit is enforced in the loop on the bytes
  // really read.
  if (::fstat(fd, &st) == 0 && st.st_size > 0 && static_cast<uint64_t>(st.st_size) <= kMaxIniSize)
    out->reserve(static_cast<size_t>(st.st_size));
  char chunk[4096];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // The message is built before the close, which could overwrite errno.
      if (error) *error = "cannot read " + path + ": " + std::strerror(errno);
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    out->append(chunk, static_cast<size_t>(n));
    if (out->size() > kMaxIniSize) {
      if (error) *error = path + " is larger than 1 MiB";
      ::close(fd);
      return false;
    }
  }
  ::close(fd);
  return true;
}

}  // namespace

std::string HubFile(const std::string& dir, int hub, const char* medium) {
  return dir + "/hub" + std::to_string(hub) + "." + medium;
}

bool WriteFileAtomically(const std::string& path, const std::string& text, std::string* error) {
  // The new text goes to a file beside the target, and the rename then swaps it in, so a reader
  // finds either the old text or the new one. The temporary name is fixed, so writers of the same
  // path have to take turns.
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

// Depends on nothing but its arguments, so a bench with the same seed and the same calls fails in
// the same places again. Letters are mixed in one after another, which makes their order count as
// well as their values.
uint64_t FaultRandom(uint64_t seed, int hub, const std::string& op, uint64_t call) {
  uint64_t h = Mix(seed) ^ Mix(static_cast<uint64_t>(hub) + 0x100);
  for (char c : op) h = Mix(h ^ static_cast<uint8_t>(c));
  return Mix(h ^ call);
}

int64_t BenchNowMs() {
  // Wall time, not a monotonic clock: absences must carry over between processes and reboots.
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Removes trailing slashes, since paths are made by adding "/" and a name: "bench//" becomes
// "bench". A lone "/" is kept.
BenchStore::BenchStore(std::string dir) : dir_(std::move(dir)) {
  while (dir_.size() > 1 && dir_.back() == '/') dir_.pop_back();
}

BenchStore::~BenchStore() {
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

std::string BenchStore::last_error() const {
  // A Txn holds this mutex for its whole life, so a thread must not call this while it has a Txn
  // open; it would wait for itself.
  std::lock_guard<std::mutex> lock(mutex_);
  return last_error_;
}

BenchStore::Txn::Txn(BenchStore& store)
    : store_(store), guard_(store.mutex_), doc_(store.parsed_doc_), cfg_(store.parsed_cfg_) {
  // Taken once, so that all decisions about absent hubs in this Txn rest on the same moment.
  now = BenchNowMs();
  // A bench folder that was removed and made again has a new lock file; a descriptor of the
  // old one would lock nothing that other processes see.
  if (store_.lock_fd_ >= 0) {
    struct stat held, named;
    std::string path = store_.dir_ + "/bench.lock";
    if (::fstat(store_.lock_fd_, &held) != 0 || ::stat(path.c_str(), &named) != 0 ||
        held.st_ino != named.st_ino || held.st_dev != named.st_dev) {
      ::close(store_.lock_fd_);
      store_.lock_fd_ = -1;
    }
  }
  if (store_.lock_fd_ < 0) {
    std::string path = store_.dir_ + "/bench.lock";
    store_.lock_fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    lock_errno_ = errno;
  }
  if (store_.lock_fd_ >= 0) {
    // Waits until other processes let go and starts again when a signal interrupts the wait.
    // Threads of this store share one descriptor, which flock would not keep apart; the mutex
    // taken earlier does that.
    while (::flock(store_.lock_fd_, LOCK_EX) != 0 && errno == EINTR) {
    }
    locked_ = true;
  }
}

BenchStore::Txn::~Txn() {
  // The cached text is still what was read from disk, while the document has moved on. Without
  // this, a Txn that changed the document but did not commit would leave the next Load a matching
  // text with the wrong contents.
  if (doc_changed_) store_.parsed_valid_ = false;
  if (locked_) ::flock(store_.lock_fd_, LOCK_UN);
}

void BenchStore::Txn::SetError(const std::string& error) {
  store_.last_error_ = error;
}

bool BenchStore::Txn::Load(std::string* error) {
  if (!locked_) {
    *error = "no bench folder " + store_.dir_ + " (" + std::strerror(lock_errno_) + ")";
    return false;
  }
  std::string text;
  if (!ReadWholeFile(store_.dir_ + "/bench.ini", &text, error)) return false;
  // Parsing is skipped while the file's text is the same as last time. The flag is cleared before
  // the attempt and set only after both steps succeed, so a half-parsed result is never taken for
  // a valid one.
  if (!store_.parsed_valid_ || text != store_.parsed_text_) {
    store_.parsed_valid_ = false;
    std::string why;
    if (!doc_.Parse(text, &why)) {
      *error = "bench.ini " + why;
      return false;
    }
    if (!ParseBenchConfig(doc_, &cfg_, error)) return false;
    store_.parsed_text_ = std::move(text);
    store_.parsed_valid_ = true;
  }
  store_.last_error_.clear();  // a bench that was fixed has nothing left to report
  return true;
}

// Any call counts as a change, even one that only reads: Commit will rewrite bench.ini and the
// next Load will parse it again.
IniDocument& BenchStore::Txn::doc() {
  doc_dirty_ = true;
  doc_changed_ = true;
  return doc_;
}

bool BenchStore::Txn::OpenMedia(Hub& h, std::string* error) {
  // The flag is set only after the last file is open, so a call after a failure starts again from
  // the first.
  if (h.media_open) return true;
  const std::string& d = store_.dir_;
  int n = h.cfg->number;
  h.flash = FileMedium::Open(HubFile(d, n, "flash"), 0, h.cfg->flash_size, 0xFF, true, error);
  if (!h.flash) return false;
  h.eeprom = FileMedium::Open(HubFile(d, n, "eeprom"), 0, p::kEepromSize, 0xFF, true, error);
  if (!h.eeprom) return false;
  h.efuse = FileMedium::Open(HubFile(d, n, "efuse"), 0, p::kEfuseSize, 0x00, true, error);
  if (!h.efuse) return false;
  // Without a scaler h.spi stays null, and Media passes that null on to the model.
  if (h.cfg->scaler) {
    h.spi = FileMedium::Open(HubFile(d, n, "spi"), 0, kSpiSize, 0xFF, true, error);
    if (!h.spi) return false;
  }
  std::string state = HubFile(d, n, "state");
  // RAM and scaler registers live in the same file as the state header, at offsets past its
  // window: RAM from 4096, the registers right behind it.
  h.ram = FileMedium::Open(state, kStateHeaderSize, p::kMemSize, 0, false, error);
  if (!h.ram) return false;
  h.sregs = FileMedium::Open(state, kStateHeaderSize + p::kMemSize, 0x10000, 0, false, error);
  if (!h.sregs) return false;
  h.media_open = true;
  return true;
}

HubMedia BenchStore::Txn::Media(Hub& h) {
  HubMedia m;
  m.flash = h.flash.get();
  m.eeprom = h.eeprom.get();
  m.efuse = h.efuse.get();
  m.spi = h.spi.get();
  m.ram = h.ram.get();
  m.scaler_regs = h.sregs.get();
  return m;
}

BenchStore::Txn::Hub* BenchStore::Txn::GetHub(int number, std::string* error) {
  auto it = hubs_.find(number);
  if (it != hubs_.end()) return &it->second;
  HubConfig* cfg = cfg_.MutableHub(number);
  if (!cfg) {
    *error = "bench has no [Hub " + std::to_string(number) + "]";
    return nullptr;
  }
  Hub& h = hubs_[number];
  h.cfg = cfg;
  std::string path = HubFile(store_.dir_, number, "state");
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  bool valid = false;
  if (fd >= 0) {
    HubState st;
    valid = ::pread(fd, &st, sizeof st, 0) == static_cast<ssize_t>(sizeof st) &&
            st.magic == HubState::kMagic && st.version == HubState::kVersion;
    if (valid) h.st = st;
    ::close(fd);
  }
  // Remembers the state as read, before power changes, so that Commit can tell whether anything
  // has to be written. A missing, short or foreign state file has nothing to compare with and is
  // written in any case.
  h.loaded = h.st;
  h.force_write = !valid;
  // The configuration decides whether the hub has power and the saved state follows. A hub
  // switched on in bench.ini since the last run goes through PowerOn, one switched off through
  // Unplug, and one that was on and still is keeps its state.
  if (!valid || (cfg->present && !h.st.present)) {
    if (cfg->present) {
      if (!PowerOn(h, error)) {
        // Removes the entry, so that a later GetHub tries again instead of returning a hub that
        // never powered up.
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

bool BenchStore::Txn::PowerOn(Hub& h, std::string* error) {
  if (!OpenMedia(h, error)) return false;
  HubModel model(*h.cfg, cfg_.bench, &h.st, Media(h), now);
  model.PowerOn();
  return true;
}

void BenchStore::Txn::Unplug(Hub& h) {
  h.st.present = 0;
  h.st.session += 1;
  h.st.vendor_commands = 0;
}

bool BenchStore::Txn::OnBus(const Hub& h) const {
  // Power alone is not enough: a hub that did not return after a reset, or whose absence still
  // runs, is off the bus although its state says present.
  return h.cfg->present && h.st.present && !h.st.gone && now >= h.st.absent_until_ms;
}

bool BenchStore::Txn::Enumeration(std::vector<Hub*>* list, std::string* error) {
  std::vector<Hub*> plain, moved;
  for (const HubConfig& c : cfg_.hubs) {
    Hub* h = GetHub(c.number, error);
    if (!h) return false;
    if (!OnBus(*h)) continue;
    (h->st.enum_index >= 0 ? moved : plain).push_back(h);
  }
  // Hubs with a set place are put in from the lowest index up, so an insertion does not push an
  // earlier one away. If hub 0 of 0, 1 and 2 returns at 1, it goes into [1, 2] and gives [1, 0,
  // 2]. An index past the end is cut to the end.
  std::stable_sort(moved.begin(), moved.end(),
                   [](Hub* a, Hub* b) { return a->st.enum_index < b->st.enum_index; });
  for (Hub* h : moved) {
    size_t at = std::min(plain.size(), static_cast<size_t>(h->st.enum_index));
    plain.insert(plain.begin() + static_cast<std::ptrdiff_t>(at), h);
  }
  *list = plain;
  return true;
}

p::Status BenchStore::Txn::Faults(Hub& h, const std::string& op, bool* corrupt) {
  HubFaults& f = h.cfg->faults;
  const std::string& section = h.cfg->section;
  // The counter is part of the saved state, so the random failures carry on from where they were
  // in the next Txn instead of starting over.
  const uint64_t call = h.st.calls++;
  // With DropAfter=2 two calls get past this check and the third finds 0. Present=0 is then
  // written to the file, because the next GetHub would otherwise power the hub up again.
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
    // With "2 after 1" the first call passes and leaves "2", the next two fail and leave "1" and
    // "0", and later calls pass. Each step is written back, so the count goes on across processes.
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
  // The order decides what is used up: a counted failure comes before the random one, and a
  // corruption count is touched only when the call succeeds and the caller can take corrupt data.
  if (consume(f.fail, "Fail.")) return p::kIoError;
  auto rate = f.rate.find(op);
  if (rate != f.rate.end() && rate->second > 0 &&
      FaultRandom(cfg_.bench.seed, h.cfg->number, op, call) % 100 < rate->second)
    return p::kIoError;
  if (corrupt) *corrupt = consume(f.corrupt, "Corrupt.");
  return p::kOk;
}

void BenchStore::Txn::AfterReset(Hub& h) {
  HubFaults& f = h.cfg->faults;
  // Forgets a place from an earlier reset; a negative index puts the hub back in ascending order.
  // NoReturn and ReturnAt hold for one reset, so they are removed from the file once used.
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

void BenchStore::Txn::Log(int hub, const uint8_t setup[8], const uint8_t* data, uint32_t n,
                          p::Status rc) {
  if (!cfg_.bench.log) return;
  std::string line = std::to_string(hub) + " " + FormatHexBytes(setup, 8, false) + " " +
                     std::to_string(static_cast<int>(rc)) + " ";
  // Data of up to 256 bytes is written in full; of 300 bytes the line shows the first 32, as 64
  // digits, and then "...".
  if (n == 0 || !data) {
    line += "-";
  } else if (n <= 256) {
    line += FormatHexBytes(data, n, false);
  } else {
    line += FormatHexBytes(data, 32, false) + "...";
  }
  line += "\n";
  std::string path = store_.dir_ + "/" + cfg_.bench.log_file;
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  // Logging is best effort: a log that cannot be opened or written does not make the hub's call
  // fail.
  if (fd < 0) return;
  ssize_t ignored = ::write(fd, line.data(), line.size());
  (void)ignored;
  ::close(fd);
}

bool BenchStore::Txn::Commit(std::string* error) {
  bool ok = true;
  for (auto& [number, h] : hubs_) {
    if (!h.force_write && std::memcmp(&h.st, &h.loaded, sizeof h.st) == 0) continue;
    h.force_write = false;
    std::string path = HubFile(store_.dir_, number, "state");
    // The file must not be truncated here, since RAM and scaler registers lie behind the header
    // that is written.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    bool wrote =
        fd >= 0 && ::pwrite(fd, &h.st, sizeof h.st, 0) == static_cast<ssize_t>(sizeof h.st);
    if (fd >= 0) ::close(fd);
    if (!wrote) {
      if (error) *error = "cannot write " + path;
      // Goes on with the other hubs after a failure, so one bad file does not keep their state
      // from being saved; error then names the latest failure.
      ok = false;
    }
    h.loaded = h.st;
  }
  if (doc_dirty_) {
    // The write stands before "&& ok" on purpose: the other way round, a failed state file would
    // keep bench.ini from being written.
    ok = WriteFileAtomically(store_.dir_ + "/bench.ini", doc_.Serialize(), error) && ok;
    doc_dirty_ = false;
  }
  return ok;
}

}  // namespace qshub::emu
