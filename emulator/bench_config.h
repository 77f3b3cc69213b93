// The decoded bench.ini: bench-wide timings and one HubConfig per "Hub N" section. Parsing is
// strict so that a typo in a test's bench shows up as a clear error instead of a silent default.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "emulator/ini.h"

namespace qshub::emu {

// A fault count: the next n calls, or every call, optionally after letting
// `skip` calls pass first (so that the last of a run of transfers can fail).
struct FaultCount {
  bool always = false;
  uint32_t n = 0;
  uint32_t skip = 0;
  bool Active() const { return always || n > 0; }
};

// The form a fault count takes in bench.ini: "n", "always", with " after k".
std::string FaultCountText(const FaultCount& c);

// What power lost in the middle of changing a medium leaves behind the part
// that was done: the rest as it was, erased, or with random bits (for NOR
// flash, the bits a write or erase had begun to move); kSeeded lets the seed
// choose one of the three per cut.
enum class CutRest { kSeeded, kUnchanged, kErased, kRandom };

// PowerCut: the hub's next `after` changes of a medium (flash erase or write
// request, SPI block erase or page program, EEPROM write, EFUSE burn) complete,
// and power fails in the middle of the one after them.
struct PowerCut {
  uint32_t after = 0;
  CutRest rest = CutRest::kSeeded;
};

// The form a power cut takes in bench.ini: "k" or "k erased", say.
std::string PowerCutText(const PowerCut& cut);

struct HubFaults {
  std::map<std::string, FaultCount> fail;     // Fail.<Op>
  std::map<std::string, FaultCount> corrupt;  // Corrupt.<Op>
  std::map<std::string, uint32_t> rate;       // FailRate.<Op>, percent
  std::optional<uint32_t> drop_after;         // DropAfter
  bool no_return = false;                     // NoReturn
  std::optional<uint32_t> return_at;          // ReturnAt
  std::optional<PowerCut> power_cut;          // PowerCut
  // A status block that lies about the hub's sizes; the media keep their true ones.
  std::optional<uint32_t> reported_flash_size;  // ReportedFlashSize
  std::optional<uint16_t> reported_code_kib;    // ReportedCodeKiB
};

struct HubConfig {
  int number = 0;  // the N of "Hub N"; names the media files
  std::string section;
  uint16_t vid = 0x2C7E;
  uint16_t pid = 0x8620;
  uint32_t speed = 3;
  uint32_t location_a = 0;
  uint32_t location_b = 0;
  std::array<uint8_t, 6> serial{};
  uint8_t id_byte = 0;
  uint8_t selector = 0;
  bool present = true;
  bool rom_code = false;
  uint32_t flash_size = 0x80000;
  uint32_t code_size = 0x10000;
  bool scaler = false;
  std::optional<std::vector<uint8_t>> vendor_setting;
  uint32_t fw_version_addr = 9;
  uint32_t addr_checksum = 0;
  bool quick_reset = false;
  bool reset_patch = false;
  bool read_gate_df38 = false;
  uint8_t scaler_address = 0x94;
  uint16_t scaler_wp_reg = 0x0236;
  uint16_t scaler_pp_reg = 0x0237;
  // A capture file in the bench folder that the hub answers from instead of its model
  // (qshub-emu replay); empty for a modelled hub.
  std::string replay;
  HubFaults faults;
};

struct BenchSettings {
  uint32_t reset_absent_ms = 2000;
  uint32_t quick_reset_absent_ms = 500;
  uint32_t erase_ms = 1500;
  uint32_t spi_erase_ms = 300;
  uint32_t spi_write_ms = 2;
  uint64_t seed = 1;
  bool log = false;
  std::string log_file = "bench.log";
};

struct BenchConfig {
  BenchSettings bench;
  std::vector<HubConfig> hubs;  // in enumeration order (ascending N)
  const HubConfig* Hub(int number) const;
  HubConfig* MutableHub(int number);
};

// Decodes and validates a bench.ini document. On failure `error` says which line and why.
bool ParseBenchConfig(const IniDocument& doc, BenchConfig* config, std::string* error);

// Checks one key=value as it would be accepted in a hub section ("Hub N") or, with hub < 0, in
// "Bench". Used by qshub-emu before it changes a file.
bool ValidateEntry(int hub, const std::string& key, const std::string& value, std::string* error);

// Names of the library operations that faults can target (QsHub_ names without the prefix).
const std::vector<std::string>& FaultOperations();
// The subset whose data comes back from the hub and can therefore be corrupted.
bool IsReadOperation(const std::string& op);

std::string HubSectionName(int number);
// Parses "0x1F", "31" into a value no larger than max.
bool ParseNumber(const std::string& text, uint64_t max, uint64_t* out);
bool ParseHexBytes(const std::string& text, std::vector<uint8_t>* out);
std::string FormatHexBytes(const uint8_t* data, size_t n, bool spaced);

}  // namespace qshub::emu
