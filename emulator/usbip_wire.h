// The USB/IP wire format between the kernel's vhci_hcd and a device side: 48-byte headers in
// network byte order, OUT data after a submit, IN data after its return. Only what a device
// side needs: it reads submits and unlinks, and writes their returns.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qshub::emu::usbip {

constexpr size_t kHeaderSize = 48;

enum Command : uint32_t {
  kCmdSubmit = 1,
  kCmdUnlink = 2,
  kRetSubmit = 3,
  kRetUnlink = 4,
};

// What the host sends: a URB to submit, or the unlink of an earlier one.
struct Request {
  uint32_t command = 0;
  uint32_t seqnum = 0;
  uint32_t devid = 0;
  uint32_t direction = 0;  // 0 out, 1 in
  uint32_t ep = 0;
  // Submit only.
  uint32_t transfer_flags = 0;
  int32_t length = 0;  // transfer_buffer_length: OUT data that follows, or IN room
  int32_t packets = 0;
  int32_t interval = 0;
  uint8_t setup[8] = {};
  // Unlink only: the seqnum of the URB to unlink.
  uint32_t unlink_seqnum = 0;
};

// Decodes one header; false when its command is not one the host sends.
bool DecodeRequest(const uint8_t header[kHeaderSize], Request* request);

// Encodes the return of a submit: `status` 0 or a negative errno, `actual` bytes transferred.
void EncodeRetSubmit(uint32_t seqnum, int32_t status, int32_t actual, uint8_t header[kHeaderSize]);
// Encodes the return of an unlink: -ECONNRESET when the URB was still pending, 0 when it had
// completed already.
void EncodeRetUnlink(uint32_t seqnum, int32_t status, uint8_t header[kHeaderSize]);

// For tests, which play the host's part.
void EncodeRequest(const Request& request, uint8_t header[kHeaderSize]);
struct Return {
  uint32_t command = 0;
  uint32_t seqnum = 0;
  int32_t status = 0;
  int32_t actual = 0;
};
void DecodeReturn(const uint8_t header[kHeaderSize], Return* ret);

}  // namespace qshub::emu::usbip
