// The library operations as vendor requests (protocol/PROTOCOL.md): each method builds the
// setup packet of its operation, checks what the protocol cannot carry, and sends it over a Device.
#pragma once

#include <cstdint>
#include <memory>

#include "protocol/protocol.h"
#include "qshublib/clock.h"
#include "qshublib/transport.h"

namespace qshub {

class HubClient {
 public:
  // `clock` times the waits of WaitForErase; it must outlive the client.
  explicit HubClient(std::shared_ptr<Device> device, Clock& clock = SystemClock())
      : device_(std::move(device)), clock_(clock) {}
  Device& device() { return *device_; }

  protocol::Status Status(uint8_t* buf, uint32_t len);
  protocol::Status VendorCommands(uint32_t on);
  protocol::Status AddrCheckSum(uint32_t* value);
  protocol::Status SoftwareReset();
  protocol::Status FirmwareReset(uint16_t value);
  protocol::Status ResetCode(uint32_t a, uint32_t b);
  protocol::Status McuClock(uint32_t value);
  // Starts the erase, then waits for it (WaitForErase).
  protocol::Status EraseFlash(uint32_t mode, uint32_t timeout_ms);
  protocol::Status StartErase(uint32_t mode);
  // Polls the busy flag every 10 ms (or less when the time-out is short). A poll that fails is
  // polled again, a few times in a row at most: sending the erase again would be refused by the
  // busy hub, or erase it twice.
  protocol::Status WaitForErase(uint32_t timeout_ms);
  protocol::Status WriteFlash(uint32_t offset, const uint8_t* buf, uint32_t len);
  protocol::Status ReadFlash(uint32_t offset, uint8_t* buf, uint32_t len);
  protocol::Status WriteEeprom(uint32_t offset, const uint8_t* buf, uint32_t len);
  protocol::Status ReadEeprom(uint32_t offset, uint8_t* buf, uint32_t len);
  protocol::Status WriteEfuse(uint32_t offset, const uint8_t* buf, uint32_t len);
  protocol::Status ReadEfuse(uint32_t offset, uint8_t* buf, uint32_t len);
  protocol::Status ReadMem(uint16_t addr, uint8_t* buf, uint32_t len);
  protocol::Status WriteMem(uint16_t addr, const uint8_t* buf, uint32_t len);
  protocol::Status VendorSetting(uint8_t* buf, uint32_t count);
  // Pass-through; `direction_in` is the direction the caller's function stands for. Data longer
  // than the device carries in one transfer is split only where the request allows it (the
  // bridge's page data, which queues); any other such request is refused.
  protocol::Status Raw(const uint8_t setup[8], uint8_t* data, bool direction_in, bool has_data);

 private:
  protocol::Status In(uint8_t request, uint16_t value, uint16_t index, uint8_t* buf, uint32_t len);
  protocol::Status Out(uint8_t request, uint16_t value, uint16_t index, const uint8_t* buf,
                       uint32_t len);
  protocol::Status Reset(uint8_t request, uint16_t value, uint16_t index);
  // Flash data in pieces the device can carry, at rising offsets.
  protocol::Status FlashPieces(uint8_t request, uint32_t offset, uint8_t* buf, uint32_t len,
                               bool in);

  std::shared_ptr<Device> device_;
  Clock& clock_;
};

}  // namespace qshub
