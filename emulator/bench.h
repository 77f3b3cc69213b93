// The emulated hub bench, a folder with bench.ini and one file per hub and medium, as qshub-emu
// and tests administer it: create a bench, plug and unplug hubs, set keys and faults, load and
// dump media, look at the hubs. The library reaches the hubs through the other face of the same
// folder, bench_bus.h; both hold the bench lock for each call (bench_store.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "emulator/bench_config.h"
#include "emulator/bench_store.h"
#include "emulator/hub_model.h"

namespace qshub::emu {

enum class MediumKind { kFlash, kEeprom, kEfuse, kSpi, kMem };
bool ParseMediumKind(const std::string& name, MediumKind* kind);
const char* MediumName(MediumKind kind);

struct HubSnapshot {
  HubConfig config;
  HubState state;
  bool on_bus = false;
  int64_t absent_ms_left = 0;
};

class Bench {
 public:
  explicit Bench(std::string dir);
  Bench(const Bench&) = delete;
  Bench& operator=(const Bench&) = delete;

  const std::string& dir() const { return store_.dir(); }

  // Each returns false with a message on failure.
  bool Plug(int hub, bool present, std::string* error);
  // Sets a key of "Hub N", or of "Bench" when hub < 0, after checking it.
  bool SetEntry(int hub, const std::string& key, const std::string& value, std::string* error);
  bool ClearFaults(int hub, std::string* error);
  bool LoadMedium(int hub, MediumKind kind, const std::vector<uint8_t>& bytes, uint32_t offset,
                  std::string* error);
  bool DumpMedium(int hub, MediumKind kind, std::vector<uint8_t>* bytes, std::string* error);
  bool Snapshot(std::vector<HubSnapshot>* hubs, BenchSettings* settings, std::string* error);

 private:
  BenchStore store_;
};

struct CreateOptions {
  int hubs = 1;
  bool fast = false;    // all bench timings 0, for tests
  bool blank = false;   // flash erased: hubs start in ROM code
  bool scaler = false;  // every hub gets a scaler with its SPI flash
  bool force = false;   // replace an existing bench
  uint16_t fw_version = 0x0100;
};

// Creates a bench folder (the folder itself may exist) with bench.ini and the media files.
bool CreateBench(const std::string& dir, const CreateOptions& options, std::string* error);

// A firmware image that the hub boots: 0xFF filled, `version` big-endian at `version_addr` and
// the tag pair 0x55 0xAA at `tag_offset`.
std::vector<uint8_t> MakeFirmwareImage(uint32_t size, uint16_t version, uint32_t version_addr,
                                       uint32_t tag_offset);

}  // namespace qshub::emu
