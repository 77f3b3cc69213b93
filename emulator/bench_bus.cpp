#include "emulator/bench_bus.h"

#include <optional>
#include <utility>

namespace qshub::emu {
namespace p = qshub::protocol;
using Txn = BenchStore::Txn;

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

BenchBus::BenchBus(std::string dir) : store_(std::move(dir)) {}

p::Status BenchBus::Enumerate(std::vector<HubInfo>* hubs) {
  hubs->clear();
  Txn t(store_);
  std::string error;
  std::vector<Txn::Hub*> list;
  if (!t.Load(&error) || !t.Enumeration(&list, &error)) {
    t.SetError(error);
    return p::kNoDevice;
  }
  for (Txn::Hub* h : list) hubs->push_back(InfoOf(*h->cfg, h->st.session));
  t.Commit(&error);
  return p::kOk;
}

p::Status BenchBus::Open(uint32_t index, HubInfo* info) {
  Txn t(store_);
  std::string error;
  std::vector<Txn::Hub*> list;
  if (!t.Load(&error) || !t.Enumeration(&list, &error)) {
    t.SetError(error);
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

p::Status BenchBus::OpenAt(uint32_t a, uint32_t b, uint32_t from, uint32_t* index, HubInfo* info) {
  Txn t(store_);
  std::string error;
  std::vector<Txn::Hub*> list;
  if (!t.Load(&error) || !t.Enumeration(&list, &error)) {
    t.SetError(error);
    return p::kNoDevice;
  }
  for (uint32_t i = from; i < list.size(); ++i) {
    Txn::Hub& h = *list[i];
    if (h.cfg->location_a != a || h.cfg->location_b != b) continue;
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
    t.Commit(&error);
    return p::kNoDevice;
  }
  if (!t.OpenMedia(*h, &error)) {
    t.SetError(error);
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
  if (!t.Commit(&error)) t.SetError(error);
  return rc;
}

}  // namespace qshub::emu
