/*
 * Turns hub operations into control transfers: arguments are checked, packed into an 8-byte setup
 * packet by In or Out, and handed to the device, whose status those two return unchanged. Flash
 * data goes through FlashPieces, which cuts it to what the device carries, and an erase is a start
 * followed by polling against clock_. Raw bypasses In and Out and sends the caller's own packet.
 * Between calls the client keeps only the device and the clock.
 */
#include "qshublib/hub_client.h"

#include <algorithm>
#include <vector>

namespace qshub {
namespace p = protocol;

p::Status HubClient::In(uint8_t request, uint16_t value, uint16_t index, uint8_t* buf,
                        uint32_t len) {
  // The setup packet has 16 bits for the length, so 0x10000 would be sent as 0 after the cast
  // below. A null buffer is accepted only when no data follows.
  if (len > 0xFFFF || (len > 0 && !buf)) return p::kInvalidArgument;
  p::Setup s;
  s.request_type = p::kRequestTypeIn;
  s.request = request;
  s.value = value;
  s.index = index;
  s.length = static_cast<uint16_t>(len);
  uint8_t raw[8];
  p::EncodeSetup(s, raw);
  return device_->Control(raw, buf);
}

p::Status HubClient::Out(uint8_t request, uint16_t value, uint16_t index, const uint8_t* buf,
                         uint32_t len) {
  if (len > 0xFFFF || (len > 0 && !buf)) return p::kInvalidArgument;
  p::Setup s;
  s.request_type = p::kRequestTypeOut;
  s.request = request;
  s.value = value;
  s.index = index;
  s.length = static_cast<uint16_t>(len);
  uint8_t raw[8];
  p::EncodeSetup(s, raw);
  // Control() takes a mutable buffer for both directions; an OUT transfer only reads it.
  std::vector<uint8_t> copy(buf, buf + len);
  return device_->Control(raw, copy.data());
}

// A reset is one request; the transport tells a reset that restarted the hub during its status
// stage from one that failed, so it is never sent again here.
p::Status HubClient::Reset(uint8_t request, uint16_t value, uint16_t index) {
  return Out(request, value, index, nullptr, 0);
}

p::Status HubClient::Status(uint8_t* buf, uint32_t len) {
  // A short read is allowed, from 1 byte up to the whole block; a longer one is refused before any
  // transfer.
  if (!buf || len == 0 || len > p::kStatusSize) return p::kInvalidArgument;
  return In(p::kStatus, 0, 0, buf, len);
}

p::Status HubClient::VendorCommands(uint32_t on) {
  if (on > 1) return p::kInvalidArgument;
  return Out(p::kVendorCommands, static_cast<uint16_t>(on), 0, nullptr, 0);
}

p::Status HubClient::AddrCheckSum(uint32_t* value) {
  if (!value) return p::kInvalidArgument;
  uint8_t b[4];
  p::Status rc = In(p::kAddrCheckSum, 0, 0, b, 4);
  // The bytes arrive lowest first: 78 56 34 12 gives 0x12345678. The top byte is widened to
  // unsigned before its shift, which could otherwise reach the sign bit of an int. On failure
  // *value keeps what it had.
  if (rc == p::kOk)
    *value = b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<uint32_t>(b[3]) << 24);
  return rc;
}

p::Status HubClient::SoftwareReset() {
  return Reset(p::kSoftwareReset, 0, 0);
}
p::Status HubClient::FirmwareReset(uint16_t value) {
  return Reset(p::kFirmwareReset, value, 0);
}

p::Status HubClient::ResetCode(uint32_t a, uint32_t b) {
  // Checked before the casts, which would silently drop the high bits; a then travels in wValue
  // and b in wIndex.
  if (a > 0xFFFF || b > 0xFFFF) return p::kInvalidArgument;
  return Reset(p::kResetCode, static_cast<uint16_t>(a), static_cast<uint16_t>(b));
}

p::Status HubClient::McuClock(uint32_t value) {
  if (value > 0xFFFF) return p::kInvalidArgument;
  return Out(p::kMcuClock, static_cast<uint16_t>(value), 0, nullptr, 0);
}

p::Status HubClient::EraseFlash(uint32_t mode, uint32_t timeout_ms) {
  p::Status rc = StartErase(mode);
  // A start that failed is returned at once, since there is no erase to wait for.
  return rc == p::kOk ? WaitForErase(timeout_ms) : rc;
}

p::Status HubClient::StartErase(uint32_t mode) {
  if (mode > 0xFFFF) return p::kInvalidArgument;
  return Out(p::kFlashErase, static_cast<uint16_t>(mode), 0, nullptr, 0);
}

p::Status HubClient::WaitForErase(uint32_t timeout_ms) {
  constexpr int kPollFailuresInARow = 3;
  // Computed in 64 bits, so even the largest 32-bit time-out does not wrap.
  const uint64_t deadline = clock_.NowMs() + timeout_ms;
  int failures = 0;
  for (;;) {
    uint8_t busy = 1;
    p::Status rc = In(p::kFlashBusy, 0, 0, &busy, 1);
    if (rc == p::kOk) {
      // Only failures in a row count: two failed polls, one answer of busy and two more failures
      // still keep the loop going. A missing device ends it at the first poll.
      failures = 0;
      if (!busy) return p::kOk;
    } else if (rc == p::kNoDevice || ++failures >= kPollFailuresInARow) {
      return rc;
    }
    const uint64_t now = clock_.NowMs();
    // Tested after the poll, so a time-out of 0 still asks the hub once and can succeed.
    if (now >= deadline) return p::kTimeout;
    // The last sleep is cut to the time left; deadline is above now here, so the subtraction
    // cannot wrap. With a time-out of 25 ms and instant polls the sleeps are 10, 10 and 5 ms, and
    // one more poll follows before kTimeout.
    clock_.SleepMs(static_cast<uint32_t>(std::min<uint64_t>(10, deadline - now)));
  }
}

// Stops at the first piece that fails, and the pieces before it stay written or read; the status
// does not tell how many. With pieces of 64 bytes, 150 bytes at 0xFFC0 go as 64 at 0xFFC0, 64 at
// 0x10000 and 22 at 0x10040.
p::Status HubClient::FlashPieces(uint8_t request, uint32_t offset, uint8_t* buf, uint32_t len,
                                 bool in) {
  const uint32_t piece = std::min(p::kFlashChunk, device_->MaxControlData());
  for (uint32_t done = 0; done < len;) {
    uint32_t n = std::min(len - done, piece);
    uint32_t at = offset + done;
    if (at < offset) return p::kRefused;  // wrapped past 4 GiB: outside any flash
    // The 32-bit offset is split over wValue (low half) and wIndex (high half): 0x10040 becomes
    // 0x0040 and 0x0001.
    const uint16_t lo = static_cast<uint16_t>(at), hi = static_cast<uint16_t>(at >> 16);
    p::Status rc = in ? In(request, lo, hi, buf + done, n) : Out(request, lo, hi, buf + done, n);
    if (rc != p::kOk) return rc;
    done += n;
  }
  return p::kOk;
}

p::Status HubClient::WriteFlash(uint32_t offset, const uint8_t* buf, uint32_t len) {
  if (!buf || len == 0) return p::kInvalidArgument;
  // Out() copies each piece before sending it, so the caller's bytes are only read.
  return FlashPieces(p::kFlashWrite, offset, const_cast<uint8_t*>(buf), len, false);
}

p::Status HubClient::ReadFlash(uint32_t offset, uint8_t* buf, uint32_t len) {
  if (!buf || len == 0) return p::kInvalidArgument;
  return FlashPieces(p::kFlashRead, offset, buf, len, true);
}

// Offsets beyond 16 bits cannot be carried in wValue; they lie outside these media anyway, so
// they are refused as the hub would refuse them.
p::Status HubClient::WriteEeprom(uint32_t offset, const uint8_t* buf, uint32_t len) {
  if (!buf || len == 0) return p::kInvalidArgument;
  if (offset > 0xFFFF) return p::kRefused;
  // Sent as one request, never split; the length has no check here against the size of the medium.
  return Out(p::kEepromWrite, static_cast<uint16_t>(offset), 0, buf, len);
}

p::Status HubClient::ReadEeprom(uint32_t offset, uint8_t* buf, uint32_t len) {
  if (!buf || len == 0) return p::kInvalidArgument;
  if (offset > 0xFFFF) return p::kRefused;
  return In(p::kEepromRead, static_cast<uint16_t>(offset), 0, buf, len);
}

p::Status HubClient::WriteEfuse(uint32_t offset, const uint8_t* buf, uint32_t len) {
  if (!buf || len == 0) return p::kInvalidArgument;
  if (offset > 0xFFFF) return p::kRefused;
  return Out(p::kEfuseWrite, static_cast<uint16_t>(offset), 0, buf, len);
}

p::Status HubClient::ReadEfuse(uint32_t offset, uint8_t* buf, uint32_t len) {
  if (!buf || len == 0) return p::kInvalidArgument;
  if (offset > 0xFFFF) return p::kRefused;
  return In(p::kEfuseRead, static_cast<uint16_t>(offset), 0, buf, len);
}

p::Status HubClient::ReadMem(uint16_t addr, uint8_t* buf, uint32_t len) {
  if (!buf || len == 0) return p::kInvalidArgument;
  // The address type already covers the whole 16 bits of wValue, so no range check is needed.
  return In(p::kMemRead, addr, 0, buf, len);
}

p::Status HubClient::WriteMem(uint16_t addr, const uint8_t* buf, uint32_t len) {
  if (!buf || len == 0) return p::kInvalidArgument;
  return Out(p::kMemWrite, addr, 0, buf, len);
}

p::Status HubClient::VendorSetting(uint8_t* buf, uint32_t count) {
  if (!buf || count == 0) return p::kInvalidArgument;
  return In(p::kVendorSetting, 0, 0, buf, count);
}

p::Status HubClient::Raw(const uint8_t setup[8], uint8_t* data, bool direction_in, bool has_data) {
  if (!setup) return p::kInvalidArgument;
  const p::Setup s = p::DecodeSetup(setup);
  // The direction bit decides which way the data moves, so a packet that contradicts the caller's
  // function is refused before the device sees it.
  if (p::IsDeviceToHost(s) != direction_in) return p::kInvalidArgument;
  // Without a data stage the length must be 0, or the device would be told to move bytes that the
  // caller never supplied.
  if (!has_data && s.length != 0) return p::kInvalidArgument;
  if (has_data && s.length > 0 && !data) return p::kInvalidArgument;
  const uint32_t most = device_->MaxControlData();
  uint8_t raw[8];
  std::copy(setup, setup + 8, raw);
  // A packet that fits goes out byte for byte as given.
  if (s.length <= most) return device_->Control(raw, data);
  // Page data for the bridge queues in its page buffer, so it may arrive in several pieces.
  constexpr uint16_t kPageDataRegister = 0x70;
  if (s.request_type != p::kRequestTypeOut || s.request != p::kBridgeWrite ||
      s.value != kPageDataRegister)
    return p::kInvalidArgument;
  for (uint32_t done = 0; done < s.length;) {
    // Only the length differs between pieces; the register stays the same because the data queues
    // there. With 150 bytes and a limit of 64 the lengths are 64, 64 and 22.
    p::Setup piece = s;
    piece.length = static_cast<uint16_t>(std::min<uint32_t>(s.length - done, most));
    p::EncodeSetup(piece, raw);
    p::Status rc = device_->Control(raw, data + done);
    if (rc != p::kOk) return rc;
    done += piece.length;
  }
  return p::kOk;
}

}  // namespace qshub
