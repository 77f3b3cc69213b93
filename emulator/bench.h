// The emulated hub bench: a folder with bench.ini and one file per hub and medium. Every call
// takes the bench lock (a mutex for the threads of this process, flock for other processes),
// reads the current files, applies the call to the hub model and the faults, writes back what
// changed and releases the lock, so that any number of processes can share a bench.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "emulator/bench_config.h"
#include "emulator/hub_model.h"
#include "qshublib/protocol.h"

namespace qshub::emu {

struct HubInfo {
  int number = -1;  // the N of "Hub N"
  uint32_t session = 0;
  uint16_t vid = 0;
  uint16_t pid = 0;
  uint32_t speed = 0;
  uint32_t location_a = 0;
  uint32_t location_b = 0;
};

// What a handle holds: the hub and the session it was opened in.
struct HubRef {
  int number = -1;
  uint32_t session = 0;
};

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
  ~Bench();
  Bench(const Bench&) = delete;
  Bench& operator=(const Bench&) = delete;

  const std::string& dir() const { return dir_; }

  // --- What the library's bench transport uses. Each blocks only for the bench lock. ---------
  // Hubs on the bus now, in enumeration order. kNoDevice with last_error() on a broken bench.
  protocol::Status Enumerate(std::vector<HubInfo>* hubs);
  // Opens the hub at an enumeration index; the call counts as the hub's Open operation.
  protocol::Status Open(uint32_t index, HubInfo* info);
  // A call that needs no transfer (Speed, VIDPID, GetLocation, Close): checks that the handle
  // is still alive and applies the operation's faults; `info` receives the identity.
  protocol::Status Query(const HubRef& ref, const char* op, HubInfo* info);
  // One control transfer; `data` holds the setup packet's wLength bytes.
  protocol::Status Transfer(const HubRef& ref, const uint8_t setup[8], uint8_t* data);

  // The reason for the last failure of this object's calls that was not the hub's own answer.
  std::string last_error() const;

  // --- Management, for qshub-emu and tests. Each returns false with a message on failure. ----
  bool Plug(int hub, bool present, std::string* error);
  // Sets a key of "Hub N", or of "Bench" when hub < 0, after checking it.
  bool SetEntry(int hub, const std::string& key, const std::string& value, std::string* error);
  bool ClearFaults(int hub, std::string* error);
  bool LoadMedium(int hub, MediumKind kind, const std::vector<uint8_t>& bytes, uint32_t offset,
                  std::string* error);
  bool DumpMedium(int hub, MediumKind kind, std::vector<uint8_t>* bytes, std::string* error);
  bool Snapshot(std::vector<HubSnapshot>* hubs, BenchSettings* settings, std::string* error);

 private:
  class Txn;
  friend class Txn;
  void SetError(const std::string& e);

  std::string dir_;
  mutable std::mutex mutex_;  // threads of this process; flock covers the processes
  int lock_fd_ = -1;
  std::string last_error_;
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

int64_t BenchNowMs();

}  // namespace qshub::emu
