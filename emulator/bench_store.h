// The bench folder under its lock, shared by the bench's two faces: the transport face that the
// library drives (bench_bus.h) and the administration that qshub-emu and tests use (bench.h).
// Every call of either face is one transaction: it takes the lock (a mutex for the threads of
// this process, flock for other processes), reads the current files, applies the call to the
// hub model and the faults, writes back what changed and releases the lock, so that any number
// of processes can share a bench. A bench holds up to kMaxBenchHubs hubs.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "emulator/bench_config.h"
#include "emulator/hub_model.h"
#include "emulator/ini.h"
#include "emulator/media.h"
#include "protocol/protocol.h"

namespace qshub::emu {

// The most devices one USB bus addresses besides its root hub.
constexpr int kMaxBenchHubs = 127;

class BenchStore {
 public:
  explicit BenchStore(std::string dir);
  ~BenchStore();
  BenchStore(const BenchStore&) = delete;
  BenchStore& operator=(const BenchStore&) = delete;

  const std::string& dir() const { return dir_; }
  // The reason for the last failure that was not a hub's own answer.
  std::string last_error() const;

  class Txn;

 private:
  std::string dir_;
  mutable std::mutex mutex_;  // threads of this process; flock covers the processes
  int lock_fd_ = -1;
  std::string last_error_;
  // The last bench.ini read, as text, document and decoded settings. A call that finds the
  // file's text unchanged uses them as they are instead of decoding them again: every transfer
  // of every hub reads the file, and with many hubs decoding it was most of the bench's work.
  // A transaction that changes the document drops them (its changes and the decoded settings
  // need not agree until the file is read again).
  std::string parsed_text_;
  IniDocument parsed_doc_;
  BenchConfig parsed_cfg_;
  bool parsed_valid_ = false;
};

// One locked transaction on the bench files; lives for the duration of one call.
class BenchStore::Txn {
 public:
  struct Hub {
    HubConfig* cfg = nullptr;
    HubState st;
    HubState loaded;
    std::unique_ptr<FileMedium> flash, eeprom, efuse, spi, ram, sregs;
    bool media_open = false;
    bool force_write = false;
  };

  explicit Txn(BenchStore& store);
  ~Txn();
  Txn(const Txn&) = delete;
  Txn& operator=(const Txn&) = delete;

  // Reads and checks bench.ini.
  bool Load(std::string* error);
  // Keeps `error` as the store's last error.
  void SetError(const std::string& error);

  const BenchConfig& cfg() const { return cfg_; }
  // The document to change; it is written back at Commit.
  IniDocument& doc();

  bool OpenMedia(Hub& h, std::string* error);
  HubMedia Media(Hub& h);
  // Loads a hub and brings its state in line with Present, powering it on when it was plugged
  // in (or never ran).
  Hub* GetHub(int number, std::string* error);
  bool PowerOn(Hub& h, std::string* error);
  static void Unplug(Hub& h);
  bool OnBus(const Hub& h) const;
  // The hubs on the bus, in enumeration order.
  bool Enumeration(std::vector<Hub*>* list, std::string* error);
  // Applies the faults configured for `op` to this call. Returns a failure when the call must
  // fail; sets *corrupt when its read-back must be damaged.
  protocol::Status Faults(Hub& h, const std::string& op, bool* corrupt);
  void AfterReset(Hub& h);
  void Log(int hub, const uint8_t setup[8], const uint8_t* data, uint32_t n, protocol::Status rc);
  // Writes back the states and bench.ini where they changed.
  bool Commit(std::string* error);

  int64_t now = 0;

 private:
  BenchStore& store_;
  std::lock_guard<std::mutex> guard_;
  bool locked_ = false;
  int lock_errno_ = 0;
  IniDocument& doc_;  // the store's, for the length of this transaction
  BenchConfig& cfg_;
  bool doc_dirty_ = false;
  bool doc_changed_ = false;
  std::map<int, Hub> hubs_;
};

// The file of a hub's medium in a bench folder: "hubN.<medium>".
std::string HubFile(const std::string& dir, int hub, const char* medium);

// Replaces a file's text in one step, so that a reader never sees half of it.
bool WriteFileAtomically(const std::string& path, const std::string& text, std::string* error);

// A seeded number for a fault decision, identical on every machine.
uint64_t FaultRandom(uint64_t seed, int hub, const std::string& op, uint64_t call);

int64_t BenchNowMs();

}  // namespace qshub::emu
