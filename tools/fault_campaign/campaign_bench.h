// The bench a campaign runs on: one folder with the hubs under test and a bystander hub of
// another product id (hub 1) that no operation may touch. One hub under test is hub 0; more of
// them (for the update of several hubs) are hubs 0, 2, 3 and on, so that the bystander
// enumerates between them. Between schedules the folder is put back into a known state by
// writing its files directly, so that no stale state of one schedule leaks into the next.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "emulator/bench.h"

namespace campaign {

using Bytes = std::vector<uint8_t>;

// One injected fault, as a key of the bench.ini section of the hub under test it aims at.
struct Fault {
  std::string key;
  std::string value;
  int hub = 0;  // the bench's hub number
  std::string Text() const {
    return (hub == 0 ? std::string() : "hub " + std::to_string(hub) + " ") + key + "=" + value;
  }
};

// What one hub under test holds before a schedule, or after it.
struct Media {
  Bytes flash;   // kFlashSize bytes
  Bytes eeprom;  // 128 bytes
  Bytes efuse;   // 40 bytes
  // The scaler's SPI flash regions the scaler operations use (empty: no scaler).
  Bytes spiBoot;  // kSpiBootSize bytes from address 0
  Bytes spiUser;  // kSpiUserSize bytes from kSpiUserFrom
  // After a run: the last change of the flash was an erase that power cut short, so the flash
  // holds what that erase left.
  bool eraseCutLast = false;
};

constexpr uint32_t kFlashSize = 0x4000;
constexpr uint32_t kSpiBootSize = 0x10000;
constexpr uint32_t kSpiUserFrom = 0x1F0000;  // the tag block, then the user-code blocks
constexpr uint32_t kSpiUserSize = 0x30000;
constexpr uint16_t kTargetPid = 0x8620;
constexpr int kBystander = 1;
constexpr uint32_t kMaxTargets = 8;

// The hubs an operation runs on.
struct Layout {
  uint32_t targets = 1;  // hubs under test, 1 to kMaxTargets
  bool scaler = false;   // hub 0 carries a scaler
  // bench.ini lines every hub under test gets besides its ids and sizes.
  std::string targetKeys;
};

// The bench numbers of the hubs under test, in enumeration order.
std::vector<int> TargetHubs(uint32_t targets);

class CampaignBench {
 public:
  explicit CampaignBench(std::string dir);

  const std::string& dir() const { return dir_; }
  void SetLayout(const Layout& layout) { layout_ = layout; }
  const Layout& layout() const { return layout_; }

  // Writes bench.ini (with the faults in their hubs' sections), the media of the hubs under
  // test (one per hub, in the order of TargetHubs) and a fresh start for them. The bystander's
  // media are written once, on the first call.
  bool Reset(const std::vector<Media>& media, const std::vector<Fault>& faults, uint64_t seed,
             bool log, std::string* error);
  // Takes every fault off and plugs in again each hub under test that is off the bus or
  // enumerates at another place than its own, as an operator would before running the
  // operation again. Media stay, and the state of every other hub.
  bool ClearFaults(uint64_t seed, std::string* error);

  // Whether a fault is still waiting in bench.ini, that is whether the call it aimed at never
  // came. As given to Reset.
  bool FaultStillPending(const Fault& fault);

  // The media and the state of the hubs under test, in the order of TargetHubs.
  std::vector<Media> Read();
  bool Snapshots(std::vector<qshub::emu::HubSnapshot>* hubs);
  // Whether the bystander's media are as they were written.
  bool BystanderUntouched();
  // Transfer log lines since the last Reset with log on.
  std::vector<std::string> LogLines();
  // From the log of the last Reset with log on, per hub under test whose power cut struck
  // (`cutStruck`): whether it struck in the middle of an erase of its flash, and whether that
  // erase is its flash's last change.
  void CutErases(const std::vector<bool>& cutStruck, std::vector<bool>* cut,
                 std::vector<bool>* last);

 private:
  std::string IniText(const std::vector<Fault>& faults, uint64_t seed, bool log);
  std::string dir_;
  Layout layout_;
  bool bystanderWritten_ = false;
  Bytes bystanderFlash_, bystanderEeprom_, bystanderEfuse_;
};

}  // namespace campaign
