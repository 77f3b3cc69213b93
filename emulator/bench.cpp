#include "emulator/bench.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <sstream>
#include <utility>

namespace qshub::emu {
using Txn = BenchStore::Txn;

// Ignores letter case, so "SPI" gives kSpi. An unknown name leaves *kind untouched, so the result
// has to be tested before *kind is used.
bool ParseMediumKind(const std::string& name, MediumKind* kind) {
  static const std::map<std::string, MediumKind> kinds = {{"flash", MediumKind::kFlash},
                                                          {"eeprom", MediumKind::kEeprom},
                                                          {"efuse", MediumKind::kEfuse},
                                                          {"spi", MediumKind::kSpi},
                                                          {"mem", MediumKind::kMem}};
  // A walk over the entries instead of a lookup, because the map's own comparison tells upper from
  // lower case.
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
  // Reached only by a value outside the enumerators. The switch has no default label, so a
  // compiler can warn when a new kind is not handled.
  return "?";
}

Bench::Bench(std::string dir) : store_(std::move(dir)) {}

bool Bench::Plug(int hub, bool present, std::string* error) {
  Txn t(store_);
  if (!t.Load(error)) return false;
  Txn::Hub* h = t.GetHub(hub, error);
  if (!h) return false;
  // The document and the already parsed configuration both take the new value, so that they agree
  // for the rest of the transaction.
  t.doc().Set(h->cfg->section, "Present", present ? "1" : "0");
  h->cfg->present = present;
  if (present) {
    // A hub that is present and not gone keeps running: plugging it in twice does not power it on
    // again.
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
  // Tests the key and value alone before a transaction starts. Rules between keys show only in the
  // parse of the whole document below: CodeSize=300 passes here as a number but fails there, as
  // 300 is no multiple of 256.
  if (!ValidateEntry(hub, key, value, error)) return false;
  Txn t(store_);
  if (!t.Load(error)) return false;
  std::string section = "Bench";
  if (hub >= 0) {
    const HubConfig* c = t.cfg().Hub(hub);
    // Reuses the section name as the file spells it. "[hub 07]" also counts as hub 7, and a key
    // written to "Hub 7" would miss that section.
    section = c ? c->section : HubSectionName(hub);
  }
  t.doc().Set(section, key, value);
  // Refuse a change that would leave the whole bench unreadable (CodeSize > FlashSize, say).
  BenchConfig check;
  if (!ParseBenchConfig(t.doc(), &check, error)) return false;
  return t.Commit(error);
}

bool Bench::ClearFaults(int hub, std::string* error) {
  Txn t(store_);
  if (!t.Load(error)) return false;
  const HubConfig* c = t.cfg().Hub(hub);
  if (!c) {
    *error = "bench has no [Hub " + std::to_string(hub) + "]";
    return false;
  }
  for (const auto& [key, value] : t.doc().Entries(c->section)) {
    // These names have to follow the fault keys known to HubSetters in bench_config.cpp; a new one
    // that is not added here would survive ClearFaults.
    bool fault = EqualsNoCase(key, "DropAfter") || EqualsNoCase(key, "NoReturn") ||
                 EqualsNoCase(key, "ReturnAt") || EqualsNoCase(key, "PowerCut") ||
                 EqualsNoCase(key, "ReportedFlashSize") || EqualsNoCase(key, "ReportedCodeKiB");
    for (const char* prefix : {"Fail.", "Corrupt.", "FailRate."}) {
      size_t n = std::strlen(prefix);
      // The size test asks for something behind the prefix. "Fail.ReadMem" matches with n = 5, a
      // bare "Fail." does not.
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
  Txn t(store_);
  if (!t.Load(error)) return false;
  Txn::Hub* h = t.GetHub(hub, error);
  // GetHub and OpenMedia fill in the message themselves. OpenMedia has to come before Media is
  // asked for the hub's media.
  if (!h || !t.OpenMedia(*h, error)) return false;
  Medium* target = MediumOf(t.Media(*h), kind, hub, error);
  if (!target) return false;
  // Checked before the write, so that an image that is too long is refused as a whole and the
  // message can name both sizes.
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
  Txn t(store_);
  if (!t.Load(error)) return false;
  Txn::Hub* h = t.GetHub(hub, error);
  if (!h || !t.OpenMedia(*h, error)) return false;
  Medium* source = MediumOf(t.Media(*h), kind, hub, error);
  if (!source) return false;
  // The buffer takes the full size of the medium before the read, so after a failure it may hold
  // zeros or part of the data; it counts only when the call returns true.
  bytes->assign(source->Size(), 0);
  if (!source->Read(0, bytes->data(), source->Size())) {
    *error = std::string("cannot read the ") + MediumName(kind);
    return false;
  }
  return t.Commit(error);
}

// Lists each configured hub, on the bus or not, by rising number, since ParseBenchConfig sorts
// them. `settings` may be null. A failure on the way leaves a partial list.
bool Bench::Snapshot(std::vector<HubSnapshot>* hubs, BenchSettings* settings, std::string* error) {
  Txn t(store_);
  if (!t.Load(error)) return false;
  hubs->clear();
  for (const HubConfig& c : t.cfg().hubs) {
    Txn::Hub* h = t.GetHub(c.number, error);
    if (!h) return false;
    HubSnapshot s;
    s.config = c;
    s.state = h->st;
    s.on_bus = t.OnBus(*h);
    // absent_until_ms is a moment, not a duration. With 5000 and a clock of 4200 the hub stays
    // away for 800 ms more; at 6000 the result is 0 and not -1000.
    s.absent_ms_left = std::max<int64_t>(0, h->st.absent_until_ms - t.now);
    hubs->push_back(s);
  }
  if (settings) *settings = t.cfg().bench;
  return t.Commit(error);
}

std::vector<uint8_t> MakeFirmwareImage(uint32_t size, uint16_t version, uint32_t version_addr,
                                       uint32_t tag_offset) {
  std::vector<uint8_t> image(size, 0xFF);
  // A version or tag that does not fit is left out without an error. Version 0x0129 is stored as
  // 0x01, then 0x29.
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
  if (o.hubs < 1 || o.hubs > kMaxBenchHubs) {
    *error = "a bench holds 1 to " + std::to_string(kMaxBenchHubs) + " hubs";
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
    for (const char* m : {"flash", "eeprom", "efuse", "spi", "state", "departure"})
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
