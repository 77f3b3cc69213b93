// Feeds arbitrary text to the bench.ini reader: the INI document, then the
// bench decoding. A document that reads must read the same after it is written
// back, also after a change made the way qshub-emu makes one; a bench that
// decodes must hold only values its checks allow, and each of its entries must
// pass the entry check qshub-emu applies before it changes a file. Inputs that
// once broke the reader are kept in seeds/.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "emulator/bench_config.h"
#include "emulator/ini.h"

namespace {

using qshub::emu::BenchConfig;
using qshub::emu::HubConfig;
using qshub::emu::IniDocument;

void Require(bool condition) {
  if (!condition) std::abort();
}

// Same sections with the same entries in the same order.
bool SameContent(const IniDocument& a, const IniDocument& b) {
  if (a.Sections() != b.Sections()) return false;
  for (const std::string& section : a.Sections()) {
    if (a.Entries(section) != b.Entries(section)) return false;
  }
  return true;
}

IniDocument Reread(const IniDocument& doc) {
  IniDocument again;
  std::string error;
  Require(again.Parse(doc.Serialize(), &error));
  return again;
}

void RequireSound(const BenchConfig& config) {
  for (size_t i = 0; i < config.hubs.size(); ++i) {
    const HubConfig& hub = config.hubs[i];
    Require(hub.number >= 0 && hub.number <= 255);
    if (i > 0) Require(config.hubs[i - 1].number < hub.number);
    Require(hub.speed >= 1 && hub.speed <= 3);
    Require(hub.code_size >= 256 && hub.code_size % 256 == 0 && hub.code_size <= hub.flash_size);
    Require(hub.flash_size % 256 == 0);
    Require(hub.fw_version_addr + 2 <= hub.code_size);
    Require(!hub.vendor_setting || hub.vendor_setting->size() <= 256);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  IniDocument doc;
  std::string error;
  if (!doc.Parse(text, &error)) {
    Require(!error.empty());
    return 0;
  }
  Require(SameContent(doc, Reread(doc)));

  BenchConfig config;
  if (!qshub::emu::ParseBenchConfig(doc, &config, &error)) {
    Require(!error.empty());
    return 0;
  }
  RequireSound(config);
  for (const HubConfig& hub : config.hubs) {
    for (const auto& [key, value] : doc.Entries(hub.section)) {
      Require(qshub::emu::ValidateEntry(hub.number, key, value, &error));
    }
  }
  for (const auto& [key, value] : doc.Entries("Bench")) {
    Require(qshub::emu::ValidateEntry(-1, key, value, &error));
  }

  // A value set again unchanged leaves the text as it was; a new setting of the
  // bench survives a write and a read, and the bench still decodes.
  const std::string before = doc.Serialize();
  for (const std::string& section : doc.Sections()) {
    for (const auto& [key, value] : doc.Entries(section)) doc.Set(section, key, value);
  }
  Require(doc.Serialize() == before);
  doc.Set("Bench", "Seed", "7");
  if (!config.hubs.empty()) doc.Set(config.hubs.front().section, "Present", "0");
  const IniDocument changed = Reread(doc);
  Require(SameContent(doc, changed));
  BenchConfig again;
  Require(qshub::emu::ParseBenchConfig(changed, &again, &error));
  Require(again.bench.seed == 7 && again.hubs.size() == config.hubs.size());
  Require(again.hubs.empty() || !again.hubs.front().present);
  return 0;
}
