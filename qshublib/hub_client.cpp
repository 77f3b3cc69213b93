#include "qshublib/hub_client.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

namespace qshub {
namespace p = protocol;

p::Status HubClient::In(uint8_t request, uint16_t value, uint16_t index, uint8_t* buf,
                        uint32_t len) {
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

// The hub completes the request before it restarts (PROTOCOL.md), so a failed transfer is a
// failed reset.
p::Status HubClient::Reset(uint8_t request, uint16_t value, uint16_t index) {
  return Out(request, value, index, nullptr, 0);
}

p::Status HubClient::Status(uint8_t* buf, uint32_t len) {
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
  if (a > 0xFFFF || b > 0xFFFF) return p::kInvalidArgument;
  return Reset(p::kResetCode, static_cast<uint16_t>(a), static_cast<uint16_t>(b));
}

p::Status HubClient::McuClock(uint32_t value) {
  if (value > 0xFFFF) return p::kInvalidArgument;
  return Out(p::kMcuClock, static_cast<uint16_t>(value), 0, nullptr, 0);
}

p::Status HubClient::EraseFlash(uint32_t mode, uint32_t timeout_ms) {
  if (mode > 0xFFFF) return p::kInvalidArgument;
  p::Status rc = Out(p::kFlashErase, static_cast<uint16_t>(mode), 0, nullptr, 0);
  if (rc != p::kOk) return rc;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    uint8_t busy = 1;
    rc = In(p::kFlashBusy, 0, 0, &busy, 1);
    if (rc != p::kOk) return rc;
    if (!busy) return p::kOk;
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return p::kTimeout;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
        std::chrono::milliseconds(10), deadline - now));
  }
}

p::Status HubClient::WriteFlash(uint32_t offset, const uint8_t* buf, uint32_t len) {
  if (!buf || len == 0) return p::kInvalidArgument;
  for (uint32_t done = 0; done < len;) {
    uint32_t n = std::min(len - done, p::kFlashChunk);
    uint32_t at = offset + done;
    if (at < offset) return p::kRefused;  // wrapped past 4 GiB: outside any flash
    p::Status rc = Out(p::kFlashWrite, static_cast<uint16_t>(at), static_cast<uint16_t>(at >> 16),
                       buf + done, n);
    if (rc != p::kOk) return rc;
    done += n;
  }
  return p::kOk;
}

p::Status HubClient::ReadFlash(uint32_t offset, uint8_t* buf, uint32_t len) {
  if (!buf || len == 0) return p::kInvalidArgument;
  for (uint32_t done = 0; done < len;) {
    uint32_t n = std::min(len - done, p::kFlashChunk);
    uint32_t at = offset + done;
    if (at < offset) return p::kRefused;
    p::Status rc = In(p::kFlashRead, static_cast<uint16_t>(at), static_cast<uint16_t>(at >> 16),
                      buf + done, n);
    if (rc != p::kOk) return rc;
    done += n;
  }
  return p::kOk;
}

// Offsets beyond 16 bits cannot be carried in wValue; they lie outside these media anyway, so
// they are refused as the hub would refuse them.
p::Status HubClient::WriteEeprom(uint32_t offset, const uint8_t* buf, uint32_t len) {
  if (!buf || len == 0) return p::kInvalidArgument;
  if (offset > 0xFFFF) return p::kRefused;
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
  if (p::IsDeviceToHost(s) != direction_in) return p::kInvalidArgument;
  if (!has_data && s.length != 0) return p::kInvalidArgument;
  if (has_data && s.length > 0 && !data) return p::kInvalidArgument;
  uint8_t raw[8];
  std::copy(setup, setup + 8, raw);
  return device_->Control(raw, data);
}

}  // namespace qshub
