// The vendor-request protocol between QsHubLib and a hub controller. Both sides include this
// header: the library encodes requests with it and the emulated bench decodes them, so the two
// can never drift apart. PROTOCOL.md describes the same codes for people.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qshub::protocol {

constexpr uint16_t kMakerVendorId = 0x2C7E;

// Vendor request, device recipient. Bit 7 is the data direction.
constexpr uint8_t kRequestTypeOut = 0x40;
constexpr uint8_t kRequestTypeIn = 0xC0;

enum Request : uint8_t {
  kStatus = 0xA0,
  kVendorCommands = 0xA1,
  kAddrCheckSum = 0xA2,
  kSoftwareReset = 0xA3,
  kFirmwareReset = 0xA4,
  kResetCode = 0xA5,
  kMcuClock = 0xA6,
  kFlashErase = 0xB0,
  kFlashBusy = 0xB1,
  kFlashWrite = 0xB2,
  kFlashRead = 0xB3,
  kEepromRead = 0xB4,
  kEepromWrite = 0xB5,
  kEfuseRead = 0xB6,
  kEfuseWrite = 0xB7,
  kMemRead = 0xB8,
  kMemWrite = 0xB9,
  kVendorSetting = 0xBA,
  // The I2C bridge requests. The program builds these setup packets itself and the library
  // passes them through unchanged, so their codes are fixed by the bridge, not by us.
  kBridgeWrite = 0xC6,
  kBridgeRead = 0xD6,
  kBridgeConfig = 0xF6,
};

// Results shared by the transports, the bench and the C API (the API's QSHUB_E_* values).
enum Status : int {
  kOk = 0,
  kInvalidArgument = 1,  // bad handle, null pointer or a length the protocol cannot carry
  kNoDevice = 2,         // the hub is not (or no longer) on the bus at that handle
  kRefused = 3,  // the hub stalled the request: bounds, vendor commands off, busy, wrong mode
  kIoError = 4,  // the transfer itself failed
  kTimeout = 5,  // the hub did not finish in the time given
};

constexpr uint32_t kStatusSize = 32;
constexpr uint32_t kEepromSize = 128;
constexpr uint32_t kEepromMaxTransfer = 8;
constexpr uint32_t kEfuseSize = 40;
constexpr uint32_t kMemSize = 0x10000;
constexpr uint32_t kMemMaxTransfer = 64;
constexpr uint32_t kVendorSettingMax = 256;
// wLength is 16 bits; the library splits longer flash transfers into chunks of this size.
constexpr uint32_t kFlashChunk = 0x8000;
constexpr uint32_t kEraseModeChip = 0;
// The largest flash a hub can hold: what the status block's code-area size (16 bits of KiB)
// reaches, and the most a bench hub may be given. A hub that reports more is not believed.
constexpr uint32_t kMaxFlashSize = 64u << 20;

// Status block layout (32 bytes).
namespace status {
constexpr size_t kVid = 0;          // big-endian
constexpr size_t kPid = 2;          // big-endian
constexpr size_t kSpeed = 4;        // 3, 2 or 1
constexpr size_t kMode = 5;         // 0 ROM code, 1 firmware
constexpr size_t kResetCount = 6;   // low byte of the number of resets since power-on
constexpr size_t kFwVersion = 10;   // big-endian, 0 in ROM code
constexpr size_t kQuickReset = 13;  // 1: a firmware reset returns quickly
constexpr size_t kClock = 14;       // last value given to the MCU clock request
constexpr size_t kFlags = 15;
constexpr size_t kFlashSize = 16;     // big-endian, 32 bits
constexpr size_t kCodeSizeKiB = 20;   // big-endian, 16 bits
constexpr size_t kSerial = 22;        // six bytes
constexpr size_t kAddrCheckSum = 28;  // big-endian, low 16 bits
constexpr size_t kIdByte = 30;
constexpr size_t kSelector = 31;
constexpr uint8_t kFlagVendorCommands = 0x01;
constexpr uint8_t kFlagFirmware = 0x02;
constexpr uint8_t kFlagFlashBusy = 0x04;
}  // namespace status

struct Setup {
  uint8_t request_type = 0;
  uint8_t request = 0;
  uint16_t value = 0;
  uint16_t index = 0;
  uint16_t length = 0;
};

inline Setup DecodeSetup(const uint8_t raw[8]) {
  Setup s;
  s.request_type = raw[0];
  s.request = raw[1];
  s.value = static_cast<uint16_t>(raw[2] | (raw[3] << 8));
  s.index = static_cast<uint16_t>(raw[4] | (raw[5] << 8));
  s.length = static_cast<uint16_t>(raw[6] | (raw[7] << 8));
  return s;
}

inline void EncodeSetup(const Setup& s, uint8_t raw[8]) {
  raw[0] = s.request_type;
  raw[1] = s.request;
  raw[2] = static_cast<uint8_t>(s.value);
  raw[3] = static_cast<uint8_t>(s.value >> 8);
  raw[4] = static_cast<uint8_t>(s.index);
  raw[5] = static_cast<uint8_t>(s.index >> 8);
  raw[6] = static_cast<uint8_t>(s.length);
  raw[7] = static_cast<uint8_t>(s.length >> 8);
}

inline bool IsDeviceToHost(const Setup& s) {
  return (s.request_type & 0x80) != 0;
}

// The library operation a transfer belongs to, named as the QsHub_ function without its prefix.
// Faults are injected per operation, so the bench needs this mapping; a request that is not ours
// is attributed to the pass-through function that must have sent it.
const char* OperationOf(const Setup& s);

}  // namespace qshub::protocol
