/*
 * Answers the library's calls, each in one transaction that loads the bench, finds the hub,
 * applies the faults set for the operation and commits. A handle is only a hub number and a
 * session, so it goes dead once the hub's session has changed. Transfer sends a request either to
 * a HubModel built for that one call on the stored state, or to a capture whose replay position is
 * kept in that state. Trouble with the bench itself is kept for last_error, apart from the status
 * returned.
 */
#include "emulator/bench_bus.h"

#include <sys/stat.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <utility>

#include "emulator/replay_hub.h"

namespace qshub::emu {
namespace p = qshub::protocol;
using Txn = BenchStore::Txn;

namespace {
// The session is passed separately because it belongs to the hub's state and not to its
// configuration.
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
// Reads the bench and the hubs on the bus in their enumeration order; on
// failure the transaction carries the error.
bool LoadEnumeration(Txn& t, std::vector<Txn::Hub*>* list) {
  std::string error;
  if (t.Load(&error) && t.Enumeration(list, &error)) return true;
  t.SetError(error);
  return false;
}

}  // namespace

BenchBus::BenchBus(std::string dir) : store_(std::move(dir)) {}

// An empty bus gives kOk and an empty list; kNoDevice means that the bench could not be read. The
// list is cleared first, so it holds nothing stale after a failure.
p::Status BenchBus::Enumerate(std::vector<HubInfo>* hubs) {
  hubs->clear();
  Txn t(store_);
  std::string error;
  std::vector<Txn::Hub*> list;
  if (!LoadEnumeration(t, &list)) return p::kNoDevice;
  for (Txn::Hub* h : list) hubs->push_back(InfoOf(*h->cfg, h->st.session));
  t.Commit(&error);
  return p::kOk;
}

p::Status BenchBus::Open(uint32_t index, HubInfo* info) {
  Txn t(store_);
  std::string error;
  std::vector<Txn::Hub*> list;
  if (!LoadEnumeration(t, &list)) return p::kNoDevice;
  if (index >= list.size()) {
    t.Commit(&error);
    return p::kNoDevice;
  }
  Txn::Hub& h = *list[index];
  // The fault flag for corrupted data is not asked for, as Open reads no data back. *info is
  // written only when no fault answers in place of the hub.
  p::Status rc = t.Faults(h, "Open", nullptr);
  if (rc == p::kOk) *info = InfoOf(*h.cfg, h.st.session);
  t.Commit(&error);
  return rc;
}

p::Status BenchBus::OpenAt(uint32_t a, uint32_t b, uint32_t from, uint32_t* index, HubInfo* info) {
  Txn t(store_);
  std::string error;
  std::vector<Txn::Hub*> list;
  if (!LoadEnumeration(t, &list)) return p::kNoDevice;
  // `from` lets a caller continue behind an earlier match. With matches at indexes 1 and 3, from 0
  // finds 1 and from 2 finds 3.
  for (uint32_t i = from; i < list.size(); ++i) {
    Txn::Hub& h = *list[i];
    if (h.cfg->location_a != a || h.cfg->location_b != b) continue;
    // The first match decides: when a fault makes it fail, its status is returned and no later hub
    // at the same location is tried.
    p::Status rc = t.Faults(h, "Open", nullptr);
    if (rc == p::kOk) {
      *info = InfoOf(*h.cfg, h.st.session);
      *index = i;
    }
    t.Commit(&error);
    return rc;
  }
  t.Commit(&error);
  return p::kNoDevice;
}

p::Status BenchBus::Query(const HubRef& ref, const char* op, HubInfo* info) {
  Txn t(store_);
  std::string error;
  if (!t.Load(&error)) {
    t.SetError(error);
    return p::kNoDevice;
  }
  Txn::Hub* h = t.GetHub(ref.number, &error);
  // A hub that is unknown, off the bus or in another session looks the same to the caller. A
  // handle from session 4 stays dead when the hub is back in session 5.
  if (!h || !t.OnBus(*h) || h->st.session != ref.session) {
    t.Commit(&error);
    return p::kNoDevice;
  }
  p::Status rc = t.Faults(*h, op, nullptr);
  if (rc == p::kOk && info) *info = InfoOf(*h->cfg, h->st.session);
  t.Commit(&error);
  return rc;
}

p::Status BenchBus::Transfer(const HubRef& ref, const uint8_t raw[8], uint8_t* data) {
  Txn t(store_);
  std::string error;
  if (!t.Load(&error)) {
    t.SetError(error);
    return p::kNoDevice;
  }
  const p::Setup setup = p::DecodeSetup(raw);
  Txn::Hub* h = t.GetHub(ref.number, &error);
  if (!h || !t.OnBus(*h) || h->st.session != ref.session) {
    // A replaying hub that is away is still shown the request, so that its replay position can
    // follow; the caller gets kNoDevice either way. `keep` holds the capture alive while
    // `replayed` points into it.
    std::shared_ptr<const Capture> keep;
    const CapturedHub* replayed =
        h && !h->cfg->replay.empty() ? ReplayedHub(t, *h, &keep) : nullptr;
    if (replayed) ReplayGoneTransfer(*replayed, &h->st.replay_at, raw);
    t.Commit(&error);
    return p::kNoDevice;
  }
  // Replay branches off before the media are opened and the faults are applied, so fault keys have
  // no effect on a replaying hub.
  if (!h->cfg->replay.empty()) {
    const p::Status rc = Replay(t, *h, raw, data);
    t.Log(ref.number, raw, data, setup.length, rc);
    if (!t.Commit(&error)) t.SetError(error);
    return rc;
  }
  if (!t.OpenMedia(*h, &error)) {
    t.SetError(error);
    return p::kIoError;
  }
  const std::string op = p::OperationOf(setup);
  bool corrupt = false;
  // A fault that fails the call skips the model altogether, so the request does nothing to the
  // hub. `corrupt` is separate: the call runs and its data is damaged afterwards.
  p::Status rc = t.Faults(*h, op, &corrupt);
  if (rc == p::kOk) {
    HubModel model(*h->cfg, t.cfg().bench, &h->st, t.Media(*h), t.now);
    std::optional<PowerCut>& cut = h->cfg->faults.power_cut;
    if (cut) {
      // The random value depends on the seed, the hub and its call count, so the same sequence of
      // calls on the same bench repeats it.
      model.ArmPowerCut(cut->after, cut->rest,
                        FaultRandom(t.cfg().bench.seed, h->cfg->number, "PowerCut", h->st.calls));
    }
    rc = model.Transfer(setup, data);
    if (model.reset_started() != ResetKind::kNone) t.AfterReset(*h);
    if (cut && model.power_lost()) {
      // A power cut happens once: it is taken out of both the ini document and the parsed
      // configuration.
      t.doc().Remove(h->cfg->section, "PowerCut");
      cut.reset();
    } else if (cut && model.changes_left() != cut->after) {
      // The model lives for one call only, so the remaining count is written back for the next
      // one. "10 erased" becomes "7 erased" after three changes.
      cut->after = model.changes_left();
      t.doc().Set(h->cfg->section, "PowerCut", PowerCutText(*cut));
    }
    if (rc == p::kOk && corrupt && p::IsDeviceToHost(setup) && setup.length > 0) {
      // Picks one bit of the answer. With a length of 4 there are 32 bits; bit 13 is bit 5 of byte
      // 1, so that byte is changed by 0x20.
      uint64_t bit = FaultRandom(t.cfg().bench.seed, h->cfg->number, op + "#bit", h->st.calls) %
                     (static_cast<uint64_t>(setup.length) * 8);
      data[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
    }
  }
  // Logged after the corruption, so the log shows the bytes that the caller receives.
  t.Log(ref.number, raw, data, setup.length, rc);
  if (!t.Commit(&error)) t.SetError(error);
  return rc;
}

std::string BenchBus::TakeDeparture() {
  // This call takes no bench lock, so departure_ has a mutex of its own. The exchange empties it,
  // so each departure is handed out once.
  std::lock_guard<std::mutex> lock(departure_mutex_);
  return std::exchange(departure_, std::string());
}

std::shared_ptr<const Capture> BenchBus::ReplayCapture(const std::string& file,
                                                       std::string* error) {
  const std::string path = dir() + "/" + file;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    *error = "the capture " + path + " of a replaying hub is missing";
    return nullptr;
  }
  const std::string stamp = std::to_string(st.st_size) + "@" + std::to_string(st.st_mtim.tv_sec) +
                            "." + std::to_string(st.st_mtim.tv_nsec);
  // Creates an empty entry for a file seen for the first time, hence the test for a null capture.
  // A failed load leaves the entry as it was, so the next call tries again.
  LoadedCapture& loaded = captures_[file];
  if (loaded.capture && loaded.stamp == stamp) return loaded.capture;
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  auto capture = std::make_shared<Capture>();
  if (!in || !ParseCapture(text.str(), capture.get(), error)) {
    if (error->empty()) *error = "cannot read " + path;
    *error = path + ": " + *error;
    return nullptr;
  }
  loaded.stamp = stamp;
  loaded.capture = capture;
  return capture;
}

// The hub of a capture that a bench hub replays is the one at the bench hub's location.
const CapturedHub* BenchBus::ReplayedHub(BenchStore::Txn& t, BenchStore::Txn::Hub& h,
                                         std::shared_ptr<const Capture>* keep) {
  std::string error;
  *keep = ReplayCapture(h.cfg->replay, &error);
  if (!*keep) {
    t.SetError(error);
    return nullptr;
  }
  // The pointer returned leads into the capture held by *keep and is valid only as long as the
  // caller keeps that.
  for (const CapturedHub& c : (*keep)->hubs) {
    if (c.fields.location_a == h.cfg->location_a && c.fields.location_b == h.cfg->location_b)
      return &c;
  }
  t.SetError(h.cfg->replay + " holds no hub at the location of hub " +
             std::to_string(h.cfg->number));
  return nullptr;
}

p::Status BenchBus::Replay(BenchStore::Txn& t, BenchStore::Txn::Hub& h, const uint8_t setup[8],
                           uint8_t* data) {
  std::string error;
  std::shared_ptr<const Capture> keep;
  const CapturedHub* hub = ReplayedHub(t, h, &keep);
  if (!hub) return p::kIoError;
  // After a departure the hub stays departed, so that the first departure is the one told.
  const std::string departed = HubFile(dir(), h.cfg->number, "departure");
  struct stat st {};
  // The file is the lasting mark, not departure_, which TakeDeparture empties and which another
  // process would not see.
  if (::stat(departed.c_str(), &st) == 0) return p::kRefused;
  const ReplayAnswer answer = ReplayTransfer(*hub, &h.st.replay_at, setup, data);
  if (!answer.departure.empty()) {
    const std::string text = "bench hub " + std::to_string(h.cfg->number) + " " + answer.departure;
    WriteFileAtomically(departed, text + "\n", &error);
    std::lock_guard<std::mutex> lock(departure_mutex_);
    departure_ = text;
  }
  if (answer.reset) {
    // The new session number makes older handles fail in Query and Transfer. With the clock at
    // 10000 and reset_absent_ms at 2000, the hub is absent until 12000.
    h.st.session += 1;
    h.st.resets += 1;
    h.st.absent_until_ms = t.now + t.cfg().bench.reset_absent_ms;
    t.AfterReset(h);
  }
  return answer.status;
}

}  // namespace qshub::emu
