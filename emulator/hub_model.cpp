/*
 * Answers one hub's control transfers by checking each against the persisted state and then
 * reading or changing its media. Transfer() splits the requests between Vendor() and Bridge(); the
 * bridge side feeds a register-level ISP port that erases, programs and checks the SPI flash.
 * Changes to flash, EEPROM, eFuse and SPI contents go through Change(), where an armed power cut
 * strikes. Time does not pass inside a transfer: operations take effect at once and store a
 * deadline that later transfers compare with now_. Power-on and resets both end in Boot(), which
 * switches vendor commands off, so a host has to enable them again before most other requests.
 */
#include "emulator/hub_model.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "emulator/seeded_mix.h"

namespace qshub::emu {
namespace {

namespace p = qshub::protocol;
using p::Status;

// Registers of the scaler's ISP port, reached through the hub's I2C bridge.
constexpr uint8_t kRegCommand = 0x60;  // format bits 7..1, bit 0 starts and reads busy
// StartCommand() acts on this opcode only when it matches the format in 0x60; other pairings
// finish without touching the flash.
constexpr uint8_t kRegOpcode = 0x61;
constexpr uint8_t kRegWrenOpcode = 0x62;  // sent before every write command
constexpr uint8_t kRegAddress = 0x64;     // 0x64..0x66, high byte first; data byte for 0x68
constexpr uint8_t kRegReadOpcode = 0x6A;
constexpr uint8_t kRegProgramOpcode = 0x6D;
constexpr uint8_t kRegIspStatus = 0x6F;
// Writes append to the page queue, so this is the one bridge register that accepts more than one
// byte per transfer.
constexpr uint8_t kRegPageData = 0x70;
constexpr uint8_t kRegPageLength = 0x71;  // page length - 1
// The end address is inclusive, and is compared with the start address in 0x64..0x66.
constexpr uint8_t kRegCheckEnd = 0x72;    // 0x72..0x74
constexpr uint8_t kRegCheckResult = 0x75;
constexpr uint8_t kRegBridgeControl = 0xEE;
// Pointer and data form a window onto the scaler's registers: the pointer picks a register in the
// current page, and pointer 0x9F makes the data register reach the page number itself.
constexpr uint8_t kRegScalerPointer = 0xF4;
constexpr uint8_t kRegScalerData = 0xF5;
constexpr uint8_t kScalerPageSelect = 0x9F;

constexpr uint8_t kIspMode = 0x80;
// This bit and kIspCheckBusy have two roles: written as 1 they start the operation, read as 1 they
// say it is still running.
constexpr uint8_t kIspProgramBusy = 0x20;
constexpr uint8_t kIspReady = 0x10;
constexpr uint8_t kIspCheckBusy = 0x04;

constexpr uint8_t kFormatOpcodeData = 0x68;     // opcode, then the byte in 0x64
constexpr uint8_t kFormatOpcodeAddress = 0xB8;  // opcode, then the address in 0x64..0x66
constexpr uint8_t kSpiWriteStatus = 0x01;
constexpr uint8_t kSpiBlockErase = 0xD8;
constexpr uint8_t kSpiWriteEnable = 0x06;
constexpr uint8_t kSpiPageProgram = 0x02;
constexpr uint8_t kSpiRead = 0x03;
// Mask for status writes: 0x9C is 0x80 | 0x1C, so other bits of the written byte are dropped.
constexpr uint8_t kSpiStatusWritable = 0x9C;  // SRWD and BP2..BP0
constexpr uint8_t kSpiSrwd = 0x80;
constexpr uint8_t kSpiProtectBits = 0x1C;
constexpr uint8_t kCheckPassed = 0xDE;
constexpr uint8_t kCheckFailed = 0x00;

// The scaler register that routes its SPI pins to the ISP port, and the value that does it.
constexpr uint16_t kScalerSpiRoute = 0x06A0;
constexpr uint8_t kScalerSpiRouted = 0x74;

// Order matters for the third pair: 3C C3 is a tag, C3 3C is not, while 55 and AA count either way
// round.
bool IsTagPair(uint8_t a, uint8_t b) {
  return (a == 0x55 && b == 0xAA) || (a == 0xAA && b == 0x55) || (a == 0x3C && b == 0xC3);
}

}  // namespace

void HubModel::PowerOn() {
  // The SPI flash's status register is non-volatile: it keeps its protection over power cycles.
  const bool known = st_.magic == HubState::kMagic && st_.version == HubState::kVersion;
  // A state that was never powered starts with the lock and protect bits set, so SPI erases and
  // programs have no effect until the host releases the write-protect pin and clears the status.
  const uint8_t spi_status = known ? st_.spi_status : kSpiStatusWritable;
  HubState fresh;
  fresh.magic = HubState::kMagic;
  fresh.version = HubState::kVersion;
  // The session and call counters carry on even from an unknown state, so handles opened before
  // the power-on do not match the new session.
  fresh.session = st_.session + 1;
  fresh.present = 1;
  fresh.calls = st_.calls;
  // Everything not copied into `fresh` is lost here: reset count, MCU clock, busy deadlines, ISP
  // registers and the page queue. That is why spi_status was saved beforehand and is put back
  // afterwards.
  st_ = fresh;
  st_.spi_status = spi_status;
  InitScaler();
  Boot(cfg_.rom_code, true);
}

// With changes_left 0 the very next change is torn; with 2, two complete and the third is torn. A
// transfer that changes no medium leaves the cut armed.
void HubModel::ArmPowerCut(uint32_t changes_left, CutRest rest, uint64_t random) {
  cut_armed_ = true;
  changes_left_ = changes_left;
  cut_rest_ = rest;
  cut_random_ = random;
}

// `before` must hold as many bytes as `after`, since a torn change mixes the two. Callers read the
// old bytes first, even where they would not otherwise need them. A false result covers both a
// failed medium and a lost supply; power_lost_ tells them apart.
bool HubModel::Change(Medium& medium, uint32_t offset, const std::vector<uint8_t>& before,
                      const std::vector<uint8_t>& after, int erased) {
  const uint32_t n = static_cast<uint32_t>(after.size());
  if (!cut_armed_ || changes_left_ > 0) {
    if (cut_armed_) --changes_left_;
    return medium.Write(offset, after.data(), n);
  }
  // One arming gives one cut; later changes go through whole.
  cut_armed_ = false;
  // The cells are changed from the first byte on; power fails after `done` of them.
  uint64_t random = Mix(cut_random_);
  // The modulus is n + 1, so `done` runs from 0 to n inclusive: for 4 bytes, the cut may come
  // before the first or after the last. The 64-bit cast keeps n + 1 from wrapping.
  const uint32_t done = static_cast<uint32_t>(random % (static_cast<uint64_t>(n) + 1));
  CutRest rest = cut_rest_;
  // The seeded choice yields 1, 2 or 3, so it depends on the numbering of CutRest: kSeeded must
  // stay outside that range and the concrete rests inside it.
  if (rest == CutRest::kSeeded) rest = static_cast<CutRest>(1 + Mix(random) % 3);
  std::vector<uint8_t> left(after.begin(), after.begin() + done);
  uint64_t bits = Mix(random ^ 0xC3A5C85C97CB3127ull);
  for (uint32_t i = done; i < n; ++i) {
    uint8_t b = before[i];
    // A medium that cannot be erased passes -1 and keeps its old byte here, as it does for a rest
    // that is neither erased nor random.
    if (rest == CutRest::kErased && erased >= 0) {
      b = static_cast<uint8_t>(erased);
    } else if (rest == CutRest::kRandom) {
      // One 64-bit value serves eight bytes, then a new one is mixed from it, so the same seed
      // gives the same torn content.
      if ((i - done) % 8 == 0) bits = Mix(bits);
      // Of the bits this change was moving, any may have moved already; no other bit does.
      const uint8_t moved = static_cast<uint8_t>(bits >> (8 * ((i - done) % 8)));
      // Example: before 0xF0, after 0x30, random 0x80. The shared bits give 0x30, the moving bits
      // are 0xC0, of which 0x80 stays set, so the cell ends as 0xB0.
      b = static_cast<uint8_t>((before[i] & after[i]) | ((before[i] ^ after[i]) & moved));
    }
    left.push_back(b);
  }
  // The torn bytes must be stored before LosePower(), because its boot searches the flash for the
  // firmware tag and has to see what the cut left behind.
  medium.Write(offset, left.data(), n);
  LosePower();
  return false;
}

void HubModel::LosePower() {
  // Power comes back at once; the hub starts as it does when plugged in, and like after a reset
  // it takes a while to be seen on the bus.
  PowerOn();
  // Set after PowerOn(), which replaces the whole state and would clear the deadline.
  st_.absent_until_ms = now_ + bench_.reset_absent_ms;
  power_lost_ = true;
}

void HubModel::InitScaler() {
  if (media_.scaler_regs) {
    media_.scaler_regs->Fill(0, media_.scaler_regs->Size(), 0);
    // The write-protect pin starts driven low, the pin is open-drain.
    media_.scaler_regs->WriteByte(cfg_.scaler_wp_reg, 0x06);
    // With these start values both tests in WriteProtectReleased() fail: 0x06 & 0x07 is not 0x01,
    // and bit 0 here is clear. The host has to write both registers to release the pin.
    media_.scaler_regs->WriteByte(cfg_.scaler_pp_reg, 0x00);
  }
}

// Probes two bytes at every 256th offset from the top of the code area downwards, so the highest
// tag wins. A 64 KiB area is probed at 0xFF00, 0xFE00 and so on down to 0.
bool HubModel::FindFirmwareTag(uint32_t* offset) const {
  uint32_t code = std::min(cfg_.code_size, media_.flash->Size());
  // The signed 64-bit counter lets the loop end below zero; an area smaller than 256 bytes starts
  // negative and finds nothing.
  for (int64_t at = static_cast<int64_t>(code) - 256; at >= 0; at -= 256) {
    uint8_t pair[2];
    // A failed read ends the search as if there were no tag, so the hub comes up in ROM code.
    if (!media_.flash->Read(static_cast<uint32_t>(at), pair, 2)) return false;
    if (IsTagPair(pair[0], pair[1])) {
      *offset = static_cast<uint32_t>(at);
      return true;
    }
  }
  return false;
}

// Chooses between firmware and ROM code and rebuilds what the hub's own processor loses at a
// restart. Scaler, ISP and SPI state are left alone, so they survive a hub reset and are cleared
// by PowerOn() only.
void HubModel::Boot(bool rom_forced, bool self_started) {
  uint32_t tag = 0;
  bool firmware = !rom_forced && FindFirmwareTag(&tag);
  st_.firmware = firmware ? 1 : 0;
  st_.vendor_commands = 0;
  st_.vendor_block = firmware ? tag : 0xFFFFFFFF;
  st_.fw_version = 0;
  if (firmware) {
    uint8_t v[2] = {0, 0};
    media_.flash->Read(cfg_.fw_version_addr, v, 2);
    // The version is stored high byte first: bytes 0x01 0x23 become 0x0123.
    st_.fw_version = static_cast<uint16_t>((v[0] << 8) | v[1]);
  }
  // The slave address is forgotten, so the host has to send kBridgeConfig again before it can
  // reach the scaler.
  st_.i2c_address = 0;
  st_.i2c_flags = 0;
  Medium& ram = *media_.ram;
  // The memory is zeroed first; the bytes with a meaning are written into it afterwards and would
  // be wiped in the other order.
  ram.Fill(0, ram.Size(), 0);
  // ROM code that started by itself (no firmware reset asked for it) leaves its flash read path
  // closed until the host opens it; see ReadGateDF38.
  ram.WriteByte(kMemRomReadGate, (!firmware && self_started) ? 0x01 : 0x00);
  ram.WriteByte(kMemResetPatch, cfg_.reset_patch ? 0x02 : 0x00);
  ram.WriteByte(kMemSelector, cfg_.selector);
  ram.WriteByte(kMemIdByte, cfg_.id_byte);
}

// Takes the hub off the bus and boots it in the same step; the host sees the new state once
// absent_until_ms has passed. The caller learns of the reset through reset_started().
void HubModel::Reset(ResetKind kind) {
  reset_ = kind;
  st_.session += 1;
  st_.resets += 1;
  uint32_t absent = bench_.reset_absent_ms;
  // The short absence applies to firmware resets alone, and min() keeps it from ever lengthening
  // the normal one: 3000 and 500 give 500, 300 and 500 give 300.
  if (kind == ResetKind::kFirmware && cfg_.quick_reset)
    absent = std::min(absent, bench_.quick_reset_absent_ms);
  st_.absent_until_ms = now_ + absent;
  st_.flash_busy_until_ms = 0;
  switch (kind) {
    case ResetKind::kFirmware:
      // ROM code is forced even with a valid tag in flash, and because it did not start by itself
      // its flash read path is open.
      Boot(true, false);
      break;
    case ResetKind::kCode: {
      uint8_t patch = 0;
      // Must be read before Boot(), which clears the memory and sets the bit again. On a hub with
      // reset_patch the host clears this bit with kMemWrite to get the firmware started; left set,
      // ROM code runs.
      media_.ram->ReadByte(kMemResetPatch, &patch);
      Boot(cfg_.reset_patch && (patch & 0x02), true);
      break;
    }
    default:
      Boot(false, true);
      break;
  }
}

void HubModel::FillStatus(uint8_t out[p::kStatusSize]) const {
  std::memset(out, 0, p::kStatusSize);
  namespace s = p::status;
  out[s::kVid] = static_cast<uint8_t>(cfg_.vid >> 8);
  out[s::kVid + 1] = static_cast<uint8_t>(cfg_.vid);
  out[s::kPid] = static_cast<uint8_t>(cfg_.pid >> 8);
  out[s::kPid + 1] = static_cast<uint8_t>(cfg_.pid);
  out[s::kSpeed] = static_cast<uint8_t>(cfg_.speed);
  out[s::kMode] = st_.firmware;
  // Only the low byte is reported, so the count goes from 255 back to 0.
  out[s::kResetCount] = static_cast<uint8_t>(st_.resets);
  out[s::kFwVersion] = static_cast<uint8_t>(st_.fw_version >> 8);
  out[s::kFwVersion + 1] = static_cast<uint8_t>(st_.fw_version);
  out[s::kQuickReset] = cfg_.quick_reset ? 1 : 0;
  out[s::kClock] = static_cast<uint8_t>(st_.mcu_clock);
  uint8_t flags = 0;
  if (st_.vendor_commands) flags |= s::kFlagVendorCommands;
  if (st_.firmware) flags |= s::kFlagFirmware;
  if (now_ < st_.flash_busy_until_ms) flags |= s::kFlagFlashBusy;
  out[s::kFlags] = flags;
  // A configured fault changes the sizes reported here and nothing else; range checks on transfers
  // go by the real media.
  const uint32_t flash_size = cfg_.faults.reported_flash_size.value_or(cfg_.flash_size);
  const uint32_t code_kib = cfg_.faults.reported_code_kib.value_or(cfg_.code_size / 1024);
  // High byte first, like the other multi-byte fields of this block: 0x00040000 is sent as 00 04
  // 00 00.
  for (int i = 0; i < 4; ++i)
    out[s::kFlashSize + i] = static_cast<uint8_t>(flash_size >> (24 - 8 * i));
  out[s::kCodeSizeKiB] = static_cast<uint8_t>(code_kib >> 8);
  out[s::kCodeSizeKiB + 1] = static_cast<uint8_t>(code_kib);
  // The serial is copied whole, so its configured size must fit the space at kSerial.
  std::copy(cfg_.serial.begin(), cfg_.serial.end(), out + s::kSerial);
  out[s::kAddrCheckSum] = static_cast<uint8_t>(cfg_.addr_checksum >> 8);
  out[s::kAddrCheckSum + 1] = static_cast<uint8_t>(cfg_.addr_checksum);
  // Taken from hub memory, not from the configuration: Boot() puts the configured values there,
  // and a host that overwrites them with kMemWrite sees its own bytes here.
  uint8_t id = 0, selector = 0;
  media_.ram->ReadByte(kMemIdByte, &id);
  media_.ram->ReadByte(kMemSelector, &selector);
  out[s::kIdByte] = id;
  out[s::kSelector] = selector;
}

Status HubModel::Transfer(const p::Setup& s, uint8_t* data) {
  // Only vendor requests to the device recipient reach the controller's firmware.
  if ((s.request_type & 0x7F) != 0x40) return p::kRefused;
  // The bridge requests have their own handler because they check the vendor-command switch and
  // the transfer shape themselves.
  if (s.request == p::kBridgeWrite || s.request == p::kBridgeRead || s.request == p::kBridgeConfig)
    return Bridge(s, data);
  return Vendor(s, data);
}

namespace {

// Whether a request has the direction and the data stage its operation needs; the chip stalls
// any other.
bool Shaped(const p::Setup& s, bool want_in, bool has_data) {
  // The direction must match even for a request without data, so a zero-length request with the
  // wrong direction bit is refused too.
  return p::IsDeviceToHost(s) == want_in && (has_data ? s.length > 0 : s.length == 0);
}

uint32_t FlashOffset(const p::Setup& s) {
  // A flash offset needs more than 16 bits, so wIndex carries the upper half: value 0x1234 with
  // index 0x0001 is offset 0x11234.
  return static_cast<uint32_t>(s.value) | (static_cast<uint32_t>(s.index) << 16);
}

}  // namespace

Status HubModel::Vendor(const p::Setup& s, uint8_t* data) {
  switch (s.request) {
    case p::kStatus:
    case p::kVendorCommands:
    case p::kAddrCheckSum:
      return Identification(s, data);  // stays possible while vendor commands are off
    default:
      // This gate stands before the second switch, so the handlers called from there need not
      // check the switch themselves.
      if (!st_.vendor_commands) return p::kRefused;
  }
  switch (s.request) {
    case p::kSoftwareReset:
    case p::kFirmwareReset:
    case p::kResetCode:
    case p::kMcuClock:
      return ResetOrClock(s);
    case p::kFlashErase:
      return FlashErase(s);
    case p::kFlashBusy:
      if (!Shaped(s, true, true) || s.length != 1) return p::kRefused;
      data[0] = now_ < st_.flash_busy_until_ms ? 1 : 0;
      return p::kOk;
    case p::kFlashWrite:
      return FlashWrite(s, data);
    case p::kFlashRead:
      return FlashRead(s, data);
    case p::kEepromRead:
    case p::kEepromWrite:
      return Eeprom(s, data);
    case p::kEfuseRead:
    case p::kEfuseWrite:
      return Efuse(s, data);
    case p::kMemRead:
    case p::kMemWrite:
      return Memory(s, data);
    case p::kVendorSetting:
      return VendorSetting(s, data);
    default:
      return p::kRefused;
  }
}

Status HubModel::Identification(const p::Setup& s, uint8_t* data) {
  const uint32_t len = s.length;
  switch (s.request) {
    case p::kStatus: {
      // A shorter read is allowed and returns the first `len` bytes of the block.
      if (!Shaped(s, true, true) || len > p::kStatusSize) return p::kRefused;
      uint8_t block[p::kStatusSize];
      // Filled in a local buffer because FillStatus() writes the full block, while `data` has room
      // for just `len` bytes.
      FillStatus(block);
      std::memcpy(data, block, len);
      return p::kOk;
    }
    case p::kVendorCommands:
      if (!Shaped(s, false, false) || s.value > 1) return p::kRefused;
      st_.vendor_commands = static_cast<uint8_t>(s.value);
      return p::kOk;
    default:  // kAddrCheckSum
      if (!Shaped(s, true, true) || len != 4) return p::kRefused;
      // Low byte first here, unlike the same value in the status block: 0x1234 is sent as 34 12 00
      // 00.
      for (int i = 0; i < 4; ++i) data[i] = static_cast<uint8_t>(cfg_.addr_checksum >> (8 * i));
      return p::kOk;
  }
}

Status HubModel::ResetOrClock(const p::Setup& s) {
  if (!Shaped(s, false, false)) return p::kRefused;
  switch (s.request) {
    case p::kSoftwareReset:
      Reset(ResetKind::kSoftware);
      break;
    case p::kFirmwareReset:
      Reset(ResetKind::kFirmware);
      break;
    case p::kResetCode:
      Reset(ResetKind::kCode);
      break;
    default:  // kMcuClock
      // The clock survives resets, as Boot() does not touch it, and goes back to 0 at power-on.
      st_.mcu_clock = s.value;
      break;
  }
  return p::kOk;
}

// Erasing under running firmware would pull the code from under it; ROM code only.
Status HubModel::FlashErase(const p::Setup& s) {
  const bool flash_busy = now_ < st_.flash_busy_until_ms;
  if (!Shaped(s, false, false) || s.value != p::kEraseModeChip || st_.firmware || flash_busy)
    return p::kRefused;
  const uint32_t size = media_.flash->Size();
  std::vector<uint8_t> before(size);
  if (!media_.flash->Read(0, before.data(), size)) return p::kIoError;
  // The cells read 0xFF at once; the deadline set below is what makes the erase appear to take
  // time. A failed or torn erase returns without setting it.
  if (!Change(*media_.flash, 0, before, std::vector<uint8_t>(size, 0xFF), 0xFF))
    return power_lost_ ? p::kNoDevice : p::kIoError;
  st_.flash_busy_until_ms = now_ + bench_.erase_ms;
  return p::kOk;
}

Status HubModel::FlashWrite(const p::Setup& s, const uint8_t* data) {
  const uint32_t len = s.length;
  const uint32_t offset = FlashOffset(s);
  if (!Shaped(s, false, true) || st_.firmware || now_ < st_.flash_busy_until_ms ||
      !media_.flash->Contains(offset, len))
    return p::kRefused;
  std::vector<uint8_t> old(len);
  if (!media_.flash->Read(offset, old.data(), len)) return p::kIoError;
  // NOR programming can only pull bits from 1 to 0.
  std::vector<uint8_t> programmed(old);
  // Example: old 0xF0 and data 0x3C give 0x30. Writing arbitrary data therefore needs an erase
  // first. No busy deadline is set, so the next write may follow directly.
  for (uint32_t i = 0; i < len; ++i) programmed[i] &= data[i];
  if (Change(*media_.flash, offset, old, programmed, 0xFF)) return p::kOk;
  return power_lost_ ? p::kNoDevice : p::kIoError;
}

Status HubModel::FlashRead(const p::Setup& s, uint8_t* data) {
  const uint32_t len = s.length;
  const uint32_t offset = FlashOffset(s);
  if (!Shaped(s, true, true) || now_ < st_.flash_busy_until_ms ||
      !media_.flash->Contains(offset, len))
    return p::kRefused;
  // The gate matters to ROM code alone. The host opens it by writing 0 to kMemRomReadGate with
  // kMemWrite, and the next self-started ROM boot closes it again.
  if (cfg_.read_gate_df38 && !st_.firmware) {
    uint8_t gate = 0;
    media_.ram->ReadByte(kMemRomReadGate, &gate);
    if (gate != 0) return p::kRefused;
  }
  return media_.flash->Read(offset, data, len) ? p::kOk : p::kIoError;
}

Status HubModel::Eeprom(const p::Setup& s, uint8_t* data) {
  const uint32_t len = s.length;
  const bool read = s.request == p::kEepromRead;
  if (!Shaped(s, read, true) || s.index != 0 || len > p::kEepromMaxTransfer ||
      !media_.eeprom->Contains(s.value, len))
    return p::kRefused;
  if (read) return media_.eeprom->Read(s.value, data, len) ? p::kOk : p::kIoError;
  std::vector<uint8_t> old(len);
  if (!media_.eeprom->Read(s.value, old.data(), len)) return p::kIoError;
  // EEPROM cells move both ways, so the new data replaces the old without masking. The 0xFF
  // matters only to a torn write.
  if (Change(*media_.eeprom, s.value, old, std::vector<uint8_t>(data, data + len), 0xFF))
    return p::kOk;
  return power_lost_ ? p::kNoDevice : p::kIoError;
}

Status HubModel::Efuse(const p::Setup& s, uint8_t* data) {
  const uint32_t len = s.length;
  const bool read = s.request == p::kEfuseRead;
  if (!Shaped(s, read, true) || s.index != 0 || !media_.efuse->Contains(s.value, len))
    return p::kRefused;
  if (read) return media_.efuse->Read(s.value, data, len) ? p::kOk : p::kIoError;
  std::vector<uint8_t> old(len);
  if (!media_.efuse->Read(s.value, old.data(), len)) return p::kIoError;
  // A burnt fuse stays burnt: bits can only be set.
  std::vector<uint8_t> burnt(old);
  // Example: old 0x01 and data 0x06 give 0x07; a 0 in the data leaves the fuse as it was.
  for (uint32_t i = 0; i < len; ++i) burnt[i] |= data[i];
  if (Change(*media_.efuse, s.value, old, burnt, -1)) return p::kOk;
  return power_lost_ ? p::kNoDevice : p::kIoError;
}

Status HubModel::Memory(const p::Setup& s, uint8_t* data) {
  const uint32_t len = s.length;
  const bool read = s.request == p::kMemRead;
  if (!Shaped(s, read, true) || s.index != 0 || len > p::kMemMaxTransfer ||
      !media_.ram->Contains(s.value, len))
    return p::kRefused;
  // Memory writes bypass Change(): they neither count towards an armed power cut nor get torn by
  // it. They are also how a host opens the read gate or clears the reset patch bit.
  const bool ok =
      read ? media_.ram->Read(s.value, data, len) : media_.ram->Write(s.value, data, len);
  return ok ? p::kOk : p::kIoError;
}

Status HubModel::VendorSetting(const p::Setup& s, uint8_t* data) {
  const uint32_t len = s.length;
  if (!Shaped(s, true, true) || len > p::kVendorSettingMax) return p::kRefused;
  if (cfg_.vendor_setting) {
    // A read longer than the configured value is refused, not padded.
    if (len > cfg_.vendor_setting->size()) return p::kRefused;
    std::memcpy(data, cfg_.vendor_setting->data(), len);
    return p::kOk;
  }
  // Without a configured value the running firmware reports its own vendor block.
  if (!st_.firmware || st_.vendor_block == 0xFFFFFFFF ||
      !media_.flash->Contains(st_.vendor_block, len))
    return p::kRefused;
  return media_.flash->Read(st_.vendor_block, data, len) ? p::kOk : p::kIoError;
}

// ---------------------------------------------------------------------------------------------
// I2C bridge and the scaler's ISP port.

Status HubModel::Bridge(const p::Setup& s, uint8_t* data) {
  if (!st_.vendor_commands) return p::kRefused;
  const bool in = p::IsDeviceToHost(s);
  if (s.request == p::kBridgeConfig) {
    // wValue low byte 0x01 sets the slave address (high byte); wIndex carries bus flags.
    if (in || s.length != 0 || (s.value & 0xFF) != 0x01) return p::kRefused;
    // Any address is accepted; a wrong one shows up at the next register access. Value 0x4A01
    // selects slave 0x4A.
    st_.i2c_address = static_cast<uint8_t>(s.value >> 8);
    st_.i2c_flags = static_cast<uint8_t>(s.index);
    return p::kOk;
  }
  // Every register access is an I2C transaction: nobody acknowledges without the scaler at the
  // configured address.
  if (!cfg_.scaler || !media_.spi || st_.i2c_address != cfg_.scaler_address) return p::kRefused;
  if ((s.value >> 8) != 0 || s.index != 0) return p::kRefused;
  const uint8_t reg = static_cast<uint8_t>(s.value);
  if (s.request == p::kBridgeRead) {
    if (!in || s.length != 1) return p::kRefused;
    return BridgeRead(reg, data);
  }
  if (in || s.length == 0) return p::kRefused;
  // Handled before the length check, since page data comes in blocks while every other register
  // takes exactly one byte.
  if (reg == kRegPageData) return PageData(data, s.length);
  if (s.length != 1) return p::kRefused;
  return BridgeWrite(reg, data[0]);
}

bool HubModel::SpiBusy() {
  // Completion is noticed lazily, when someone asks after the deadline. An operation whose
  // deadline is its own start time therefore shows as finished at the next query.
  if (st_.spi_busy_kind != 0 && now_ >= st_.spi_busy_until_ms) st_.spi_busy_kind = 0;
  return st_.spi_busy_kind != 0;
}

uint8_t HubModel::ScalerReg(uint16_t reg) {
  uint8_t v = 0;
  if (media_.scaler_regs) media_.scaler_regs->ReadByte(reg, &v);
  return v;
}

// The SPI flash hears the port only in ISP mode, with the scaler's SPI pins routed to it and the
// bridge's SPI master on.
bool HubModel::SpiPathReady() {
  // BridgeWrite() must set the mode bit before it starts anything, or the commands it starts would
  // fail this test.
  return st_.isp && ScalerReg(kScalerSpiRoute) == kScalerSpiRouted &&
         (st_.isp_regs[kRegBridgeControl] & 0x04) != 0;
}

bool HubModel::WriteProtectReleased() {
  // The first register's low three bits must be exactly 001 and the second's bit 0 set; higher
  // bits are ignored.
  return (ScalerReg(cfg_.scaler_wp_reg) & 0x07) == 0x01 &&
         (ScalerReg(cfg_.scaler_pp_reg) & 0x01) == 0x01;
}

uint32_t HubModel::IspAddress(uint8_t first) const {
  // Three registers, high byte first: 0x12, 0x34, 0x56 give 0x123456.
  return (static_cast<uint32_t>(st_.isp_regs[first]) << 16) |
         (static_cast<uint32_t>(st_.isp_regs[first + 1]) << 8) | st_.isp_regs[first + 2];
}

Status HubModel::BridgeRead(uint8_t reg, uint8_t* value) {
  const bool busy = SpiBusy();
  switch (reg) {
    case kRegIspStatus: {
      uint8_t v = st_.isp ? kIspMode : 0;
      // Page programs and checks report busy in this register, while a command in 0x60 reports it
      // in its own bit 0. Ready needs an idle port as well as an open path to the flash.
      if (busy && st_.spi_busy_kind == 2) v |= kIspProgramBusy;
      if (busy && st_.spi_busy_kind == 3) v |= kIspCheckBusy;
      if (st_.isp && !busy && SpiPathReady()) v |= kIspReady;
      *value = v;
      return p::kOk;
    }
    case kRegCommand:
      *value = static_cast<uint8_t>((st_.isp_regs[reg] & 0xFE) |
                                    (busy && st_.spi_busy_kind == 1 ? 1 : 0));
      return p::kOk;
    // Page 0x06 with pointer 0xA0 reads scaler register 0x06A0, the SPI route.
    case kRegScalerData:
      *value = st_.scaler_pointer == kScalerPageSelect
                   ? st_.scaler_page
                   : ScalerReg(static_cast<uint16_t>((st_.scaler_page << 8) | st_.scaler_pointer));
      return p::kOk;
    case kRegPageData:
      *value = 0;
      return p::kOk;
    default:
      *value = st_.isp_regs[reg];
      return p::kOk;
  }
}

Status HubModel::BridgeWrite(uint8_t reg, uint8_t value) {
  const bool busy = SpiBusy();
  switch (reg) {
    case kRegIspStatus:
      // Only starting something is refused while busy; a write that just changes the mode bit goes
      // through.
      if ((value & (kIspProgramBusy | kIspCheckBusy)) && busy) return p::kRefused;
      st_.isp = (value & kIspMode) ? 1 : 0;
      if (value & kIspProgramBusy) StartProgram();
      // After a cut the state is that of a freshly powered hub, so a check asked for in the same
      // write must not start on it.
      if (power_lost_) return p::kNoDevice;
      if (value & kIspCheckBusy) StartCheck();
      return p::kOk;
    case kRegCommand:
      if ((value & 0x01) && busy) return p::kRefused;
      // Stored without the start bit so that StartCommand() can compare plain formats: a write of
      // 0xB9 is kept as 0xB8.
      st_.isp_regs[reg] = static_cast<uint8_t>(value & 0xFE);
      if (value & 0x01) StartCommand();
      // A command that the flash ignored still returns kOk, as the register write itself
      // succeeded; the host has to check the result by other means.
      return power_lost_ ? p::kNoDevice : p::kOk;
    // The high byte at 0x64 is what empties the queue; 0x65 and 0x66 are stored like ordinary
    // registers. It has to be written before the page data, not after it.
    case kRegAddress:
      // A new address starts a new page; whatever was queued for the last one is dropped.
      st_.isp_regs[reg] = value;
      st_.page_fill = 0;
      return p::kOk;
    case kRegCheckResult:
      return p::kOk;  // read-only
    case kRegBridgeControl:
      if (value & 0x02) {
        // Leaving ISP restarts the scaler from its flash.
        st_.isp = 0;
        uint8_t tag[2] = {0xFF, 0xFF}, first[2] = {0xFF, 0xFF};
        media_.spi->Read(kSpiUserTag, tag, 2);
        media_.spi->Read(0, first, 2);
        // The user tag wins over boot code; without it, two bytes other than FF FF at offset 0 are
        // enough to count as boot code.
        st_.scaler_running = (tag[0] == 0xAA && tag[1] == 0x55)       ? 2
                             : (first[0] != 0xFF || first[1] != 0xFF) ? 1
                                                                      : 0;
      }
      // Bit 0x02 is a trigger and reads back as 0; the other bits stay, among them 0x04, which
      // SpiPathReady() looks at.
      st_.isp_regs[reg] = static_cast<uint8_t>(value & ~0x02);
      return p::kOk;
    case kRegScalerPointer:
      st_.scaler_pointer = value;
      return p::kOk;
    case kRegScalerData:
      if (st_.scaler_pointer == kScalerPageSelect) {
        st_.scaler_page = value;
      } else if (media_.scaler_regs) {
        media_.scaler_regs->WriteByte(
            static_cast<uint16_t>((st_.scaler_page << 8) | st_.scaler_pointer), value);
      }
      return p::kOk;
    default:
      st_.isp_regs[reg] = value;
      return p::kOk;
  }
}

Status HubModel::PageData(const uint8_t* data, uint32_t n) {
  if (!st_.isp || SpiBusy()) return p::kRefused;
  // The page length may be lowered below what is queued already; then nothing fits.
  const uint32_t length = static_cast<uint32_t>(st_.isp_regs[kRegPageLength]) + 1;
  // The first test keeps the subtraction from wrapping below zero. With length 256 and 200 bytes
  // queued, 56 more fit; 57 are refused as a whole and nothing is queued. The length is at most
  // 256, the size of the page buffer.
  if (st_.page_fill > length || n > length - st_.page_fill) return p::kRefused;
  std::memcpy(st_.page + st_.page_fill, data, n);
  st_.page_fill = static_cast<uint16_t>(st_.page_fill + n);
  return p::kOk;
}

void HubModel::StartCommand() {
  st_.spi_busy_kind = 1;
  // A deadline of now means an ignored command looks finished at once; the paths that change the
  // flash move it forward.
  st_.spi_busy_until_ms = now_;
  const uint8_t format = st_.isp_regs[kRegCommand];
  const uint8_t opcode = st_.isp_regs[kRegOpcode];
  // A write command reaches the flash only behind a write enable, which the port sends with the
  // opcode it was given.
  if (!SpiPathReady() || st_.isp_regs[kRegWrenOpcode] != kSpiWriteEnable) return;
  if (format == kFormatOpcodeData && opcode == kSpiWriteStatus) {
    // SRWD with the write-protect pin held low locks the status register.
    if ((st_.spi_status & kSpiSrwd) && !WriteProtectReleased()) return;
    // The new protection holds from here on; only the busy time is simulated.
    st_.spi_status = st_.isp_regs[kRegAddress] & kSpiStatusWritable;
    st_.spi_busy_until_ms = now_ + bench_.spi_write_ms;
    return;
  }
  if (format == kFormatOpcodeAddress && opcode == kSpiBlockErase) {
    // Any address inside a 64 KiB block erases that block: 0x123456 becomes 0x120000.
    const uint32_t at = IspAddress(kRegAddress) & ~0xFFFFu;
    if ((st_.spi_status & kSpiProtectBits) || at >= media_.spi->Size()) return;
    std::vector<uint8_t> before(0x10000);
    if (!media_.spi->Read(at, before.data(), 0x10000)) return;
    // When power was cut, st_ has already been rebuilt by PowerOn(), so nothing may be written to
    // it after a false result.
    if (!Change(*media_.spi, at, before, std::vector<uint8_t>(0x10000, 0xFF), 0xFF)) return;
    st_.spi_busy_until_ms = now_ + bench_.spi_erase_ms;
  }
}

void HubModel::StartProgram() {
  // A state file that was not written by the bench may say anything.
  const uint32_t n = std::min<uint32_t>(st_.page_fill, sizeof st_.page);
  // The queue is used up even when the program is ignored below, so the host has to send the data
  // again.
  st_.page_fill = 0;
  st_.spi_busy_kind = 2;
  st_.spi_busy_until_ms = now_;
  if (!SpiPathReady() || n == 0 || st_.isp_regs[kRegWrenOpcode] != kSpiWriteEnable ||
      st_.isp_regs[kRegProgramOpcode] != kSpiPageProgram || (st_.spi_status & kSpiProtectBits))
    return;
  const uint32_t at = IspAddress(kRegAddress);
  if (at >= media_.spi->Size()) return;
  // Page program wraps inside its 256-byte page and, being NOR, only clears bits.
  const uint32_t page = at & ~0xFFu;
  // The whole page goes through Change(), not just the queued bytes, so a power cut may fall
  // anywhere in its 256 bytes.
  std::vector<uint8_t> before(256, 0xFF);
  if (!media_.spi->Read(page, before.data(), 256)) return;
  std::vector<uint8_t> programmed(before);
  // Example: four bytes at 0x10FE land at 0x10FE, 0x10FF, 0x1000 and 0x1001.
  for (uint32_t i = 0; i < n; ++i) programmed[(at + i) & 0xFF] &= st_.page[i];
  if (!Change(*media_.spi, page, before, programmed, 0xFF)) return;
  st_.spi_busy_until_ms = now_ + bench_.spi_write_ms;
}

void HubModel::StartCheck() {
  st_.spi_busy_kind = 3;
  st_.spi_busy_until_ms = now_;
  // The result starts as failed, so each early return below reports failure and no older pass
  // survives.
  st_.isp_regs[kRegCheckResult] = kCheckFailed;
  if (!SpiPathReady() || st_.isp_regs[kRegReadOpcode] != kSpiRead) return;
  const uint32_t from = IspAddress(kRegAddress);
  const uint32_t to = IspAddress(kRegCheckEnd);
  if (to < from || to >= media_.spi->Size()) return;
  // Both ends are included: 0x1000 to 0x1FFF is 0x1000 bytes. The test above rules out a reversed
  // range, whose size would wrap.
  std::vector<uint8_t> bytes(to - from + 1);
  if (!media_.spi->Read(from, bytes.data(), static_cast<uint32_t>(bytes.size()))) return;
  // Passing means blank, every byte 0xFF; the check says nothing about programmed content.
  bool blank = std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0xFF; });
  st_.isp_regs[kRegCheckResult] = blank ? kCheckPassed : kCheckFailed;
}

}  // namespace qshub::emu
