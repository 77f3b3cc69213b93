// The device model of one hub controller: it answers the vendor requests of the protocol and the
// I2C bridge requests exactly as the chip would, on top of its media. It holds no state of its own
// between transfers: everything lives in HubState and the media, which the bench persists.
#pragma once

#include <cstdint>
#include <type_traits>
#include <vector>

#include "emulator/bench_config.h"
#include "emulator/media.h"
#include "protocol/protocol.h"

namespace qshub::emu {

constexpr uint32_t kSpiSize = 4u << 20;
constexpr uint32_t kSpiUserCode = 0x200000;
constexpr uint32_t kSpiUserTag = 0x1FF8FE;

// Hub memory addresses with a meaning to the firmware.
constexpr uint16_t kMemRomReadGate = 0xDF38;  // 0 lets ROM code read the flash (ReadGateDF38)
constexpr uint16_t kMemResetPatch =
    0xDF3D;  // bit 1 must be clear for ResetCode to boot (ResetPatch)
constexpr uint16_t kMemSelector = 0xDFFF;
constexpr uint16_t kMemIdByte = 0xE052;

// Persisted run-time state of one hub; stored raw at the start of its state file, so it only
// holds fixed-size fields. A different magic or version means "never powered": the hub is
// powered on afresh.
struct HubState {
  static constexpr uint32_t kMagic = 0x51534855;  // "QSHU"
  static constexpr uint32_t kVersion = 3;
  uint32_t magic = 0;
  uint32_t version = 0;
  uint32_t session = 0;  // changes whenever the hub leaves the bus; old handles die with it
  uint8_t present = 0;   // the Present value seen last, to notice plugging done by hand
  uint8_t firmware = 0;  // 1 firmware runs, 0 ROM code
  uint8_t vendor_commands = 0;
  uint8_t gone = 0;  // left the bus after a reset for good (NoReturn)
  uint16_t fw_version = 0;
  uint16_t mcu_clock = 0;
  int32_t enum_index = -1;  // enumeration position forced by ReturnAt, -1 none
  uint32_t resets = 0;
  uint32_t vendor_block = 0xFFFFFFFF;  // flash offset of the running firmware's tag
  int64_t absent_until_ms = 0;
  int64_t flash_busy_until_ms = 0;
  uint64_t calls = 0;  // every call on this hub; drives the seeded faults
  // I2C bridge and scaler.
  uint8_t i2c_address = 0;
  uint8_t i2c_flags = 0;
  uint8_t isp = 0;
  uint8_t spi_status = 0;
  uint8_t spi_busy_kind = 0;   // 0 idle, 1 command (0x60), 2 page program, 3 erase check
  uint8_t scaler_running = 0;  // after leaving ISP: 0 nothing, 1 boot code, 2 user code
  uint8_t scaler_page = 0;
  uint8_t scaler_pointer = 0;
  uint16_t page_fill = 0;
  uint16_t reserved = 0;
  uint32_t replay_at = 0;  // a replaying hub: the captured transfers it has answered
  int64_t spi_busy_until_ms = 0;
  uint8_t isp_regs[256] = {};
  uint8_t page[256] = {};
};

// Stored and compared as raw bytes, so it must have no padding.
static_assert(std::has_unique_object_representations_v<HubState>);

struct HubMedia {
  Medium* flash = nullptr;
  Medium* eeprom = nullptr;
  Medium* efuse = nullptr;
  Medium* spi = nullptr;          // null when the hub has no scaler
  Medium* ram = nullptr;          // 64 KiB hub memory
  Medium* scaler_regs = nullptr;  // 64 KiB, page × 256 + register
};

enum class ResetKind { kNone, kSoftware, kFirmware, kCode };

class HubModel {
 public:
  HubModel(const HubConfig& config, const BenchSettings& bench, HubState* state,
           const HubMedia& media, int64_t now_ms)
      : cfg_(config), bench_(bench), st_(*state), media_(media), now_(now_ms) {}

  // Power-on: what plugging the hub in does. Starts the firmware when the flash holds it, unless
  // RomCode asks for ROM code.
  void PowerOn();
  // Handles one control transfer; `data` holds setup.length bytes in either direction.
  protocol::Status Transfer(const protocol::Setup& setup, uint8_t* data);
  // The reset that the last Transfer() started, if any; the hub is then off the bus.
  ResetKind reset_started() const { return reset_; }

  // Arms a power cut for the next Transfer(): `changes_left` changes of a medium complete, and
  // power fails in the middle of the one after them. `random` seeds how much of that change is
  // done and what the rest holds.
  void ArmPowerCut(uint32_t changes_left, CutRest rest, uint64_t random);
  // Whether the armed cut struck; the hub then lost its power and is starting again, off the bus
  // for the reset absence. Otherwise how many changes are still to complete before it.
  bool power_lost() const { return power_lost_; }
  uint32_t changes_left() const { return changes_left_; }

  void FillStatus(uint8_t out[protocol::kStatusSize]) const;
  // The offset of a valid firmware tag in the code area, searched as the boot code does.
  bool FindFirmwareTag(uint32_t* offset) const;

 private:
  // The vendor requests, one function per kind of request.
  protocol::Status Vendor(const protocol::Setup& s, uint8_t* data);
  protocol::Status Identification(const protocol::Setup& s, uint8_t* data);
  protocol::Status ResetOrClock(const protocol::Setup& s);
  protocol::Status FlashErase(const protocol::Setup& s);
  protocol::Status FlashWrite(const protocol::Setup& s, const uint8_t* data);
  protocol::Status FlashRead(const protocol::Setup& s, uint8_t* data);
  protocol::Status Eeprom(const protocol::Setup& s, uint8_t* data);
  protocol::Status Efuse(const protocol::Setup& s, uint8_t* data);
  protocol::Status Memory(const protocol::Setup& s, uint8_t* data);
  protocol::Status VendorSetting(const protocol::Setup& s, uint8_t* data);
  protocol::Status Bridge(const protocol::Setup& s, uint8_t* data);
  protocol::Status BridgeWrite(uint8_t reg, uint8_t value);
  protocol::Status BridgeRead(uint8_t reg, uint8_t* value);
  protocol::Status PageData(const uint8_t* data, uint32_t n);
  void StartCommand();
  void StartProgram();
  void StartCheck();
  bool SpiBusy();
  bool SpiPathReady();
  bool WriteProtectReleased();
  uint8_t ScalerReg(uint16_t reg);
  uint32_t IspAddress(uint8_t first) const;

  // Replaces [offset, offset + after.size()) of `medium`, whose bytes were `before`, with
  // `erased` the value of an erased byte (-1: the medium cannot be erased); the armed
  // power cut may stop it part way. False when the medium failed or the power went.
  bool Change(Medium& medium, uint32_t offset, const std::vector<uint8_t>& before,
              const std::vector<uint8_t>& after, int erased);
  void LosePower();
  void Reset(ResetKind kind);
  void Boot(bool rom_forced, bool self_started);
  void InitScaler();

  const HubConfig& cfg_;
  const BenchSettings& bench_;
  HubState& st_;
  HubMedia media_;
  int64_t now_;
  ResetKind reset_ = ResetKind::kNone;
  bool cut_armed_ = false;
  uint32_t changes_left_ = 0;
  CutRest cut_rest_ = CutRest::kSeeded;
  uint64_t cut_random_ = 0;
  bool power_lost_ = false;
};

}  // namespace qshub::emu
