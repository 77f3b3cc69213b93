// The bench a campaign runs on: one folder with the hub under test (hub 0) and a bystander hub
// of another product id (hub 1) that no operation may touch. Between schedules the folder is
// put back into a known state by writing its files directly, so that no stale state of one
// schedule leaks into the next.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "emulator/bench.h"

namespace campaign {

using Bytes = std::vector<uint8_t>;

// One injected fault, as a key of the hub's bench.ini section.
struct Fault {
  std::string key;
  std::string value;
  std::string Text() const { return key + "=" + value; }
};

// What hub 0 holds before a schedule.
struct Media {
  Bytes flash;   // kFlashSize bytes
  Bytes eeprom;  // 128 bytes
  Bytes efuse;   // 40 bytes
  // The scaler's SPI flash regions the scaler operations use (empty: no scaler).
  Bytes spiBoot;  // kSpiBootSize bytes from address 0
  Bytes spiUser;  // kSpiUserSize bytes from kSpiUserFrom
};

constexpr uint32_t kFlashSize = 0x4000;
constexpr uint32_t kSpiBootSize = 0x10000;
constexpr uint32_t kSpiUserFrom = 0x1F0000;  // the tag block, then the user-code blocks
constexpr uint32_t kSpiUserSize = 0x30000;
constexpr uint16_t kTargetPid = 0x8620;

class CampaignBench {
 public:
  explicit CampaignBench(std::string dir);

  const std::string& dir() const { return dir_; }
  // Writes bench.ini (with the faults in hub 0's section), hub 0's media and a fresh start for
  // both hubs. The bystander's media are written once, on the first call.
  bool Reset(const Media& media, bool scaler, const std::vector<Fault>& faults, uint64_t seed,
             bool log, std::string* error);
  // Takes every fault off hub 0 and plugs it in again when it is off the bus, as an operator
  // would before running the operation again. Media and hub state stay.
  bool ClearFaults(bool scaler, uint64_t seed, std::string* error);

  // Whether a fault is still waiting in bench.ini, that is whether the call it aimed at never
  // came. `key` as given to Reset.
  bool FaultStillPending(const Fault& fault);

  Media Read(bool scaler);
  bool HubSnapshot(qshub::emu::HubSnapshot* hub);
  // Whether the bystander's media are as they were written.
  bool BystanderUntouched();
  // Transfer log lines since the last Reset with log on.
  std::vector<std::string> LogLines();

 private:
  std::string IniText(bool scaler, const std::vector<Fault>& faults, uint64_t seed, bool log);
  std::string dir_;
  bool bystanderWritten_ = false;
  Bytes bystanderFlash_, bystanderEeprom_, bystanderEfuse_;
};

}  // namespace campaign
