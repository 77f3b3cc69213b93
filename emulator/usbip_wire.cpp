/*
 * Translates between USB/IP headers and the Request and Return structs, one 32-bit word at a time
 * through Get32 and Put32. On the device side DecodeRequest sorts an incoming header, and
 * EncodeRetSubmit or EncodeRetUnlink builds the answer under the seqnum of that request;
 * EncodeRequest and DecodeReturn run the same exchange from the host's end. Nothing is kept
 * between calls, and the data after a header is left to the caller.
 */
#include "emulator/usbip_wire.h"

#include <cstring>

namespace qshub::emu::usbip {
namespace {

uint32_t Get32(const uint8_t* p) {
  // The widening comes before the shift: a plain byte promotes to int, where 0x80 << 24 would
  // reach the sign bit.
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

void Put32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

// Offsets inside the header: five words of the basic header, then the command's own fields.
constexpr size_t kCommand = 0, kSeqnum = 4, kDevid = 8, kDirection = 12, kEp = 16;
constexpr size_t kFlags = 20, kLength = 24, kPackets = 32, kInterval = 36, kSetup = 40;
// These overlap the submit fields: byte 20 holds flags, a status or an unlink seqnum depending on
// the command.
constexpr size_t kStatus = 20, kActual = 24, kUnlinkSeqnum = 20;

}  // namespace

bool DecodeRequest(const uint8_t header[kHeaderSize], Request* r) {
  *r = Request{};
  r->command = Get32(header + kCommand);
  r->seqnum = Get32(header + kSeqnum);
  r->devid = Get32(header + kDevid);
  r->direction = Get32(header + kDirection);
  r->ep = Get32(header + kEp);
  if (r->command == kCmdSubmit) {
    r->transfer_flags = Get32(header + kFlags);
    // The sign is kept and not checked here: 0xFFFFFFFF becomes -1, which the server rejects
    // before it sizes a buffer.
    r->length = static_cast<int32_t>(Get32(header + kLength));
    r->packets = static_cast<int32_t>(Get32(header + kPackets));
    r->interval = static_cast<int32_t>(Get32(header + kInterval));
    // Copied as raw bytes, since USB setup fields are little-endian, unlike the header around
    // them.
    std::memcpy(r->setup, header + kSetup, sizeof r->setup);
    return true;
  }
  if (r->command == kCmdUnlink) {
    r->unlink_seqnum = Get32(header + kUnlinkSeqnum);
    return true;
  }
  return false;
}

void EncodeRetSubmit(uint32_t seqnum, int32_t status, int32_t actual, uint8_t header[kHeaderSize]) {
  // Words not set below, such as devid and ep, go out as zero.
  std::memset(header, 0, kHeaderSize);
  Put32(header + kCommand, kRetSubmit);
  Put32(header + kSeqnum, seqnum);
  Put32(header + kStatus, static_cast<uint32_t>(status));
  Put32(header + kActual, static_cast<uint32_t>(actual));
}

void EncodeRetUnlink(uint32_t seqnum, int32_t status, uint8_t header[kHeaderSize]) {
  std::memset(header, 0, kHeaderSize);
  Put32(header + kCommand, kRetUnlink);
  Put32(header + kSeqnum, seqnum);
  Put32(header + kStatus, static_cast<uint32_t>(status));
}

void EncodeRequest(const Request& r, uint8_t header[kHeaderSize]) {
  std::memset(header, 0, kHeaderSize);
  Put32(header + kCommand, r.command);
  Put32(header + kSeqnum, r.seqnum);
  Put32(header + kDevid, r.devid);
  Put32(header + kDirection, r.direction);
  Put32(header + kEp, r.ep);
  if (r.command == kCmdSubmit) {
    Put32(header + kFlags, r.transfer_flags);
    Put32(header + kLength, static_cast<uint32_t>(r.length));
    Put32(header + kPackets, static_cast<uint32_t>(r.packets));
    Put32(header + kInterval, static_cast<uint32_t>(r.interval));
    std::memcpy(header + kSetup, r.setup, sizeof r.setup);
  } else {
    Put32(header + kUnlinkSeqnum, r.unlink_seqnum);
  }
}

void DecodeReturn(const uint8_t header[kHeaderSize], Return* ret) {
  ret->command = Get32(header + kCommand);
  ret->seqnum = Get32(header + kSeqnum);
  ret->status = static_cast<int32_t>(Get32(header + kStatus));
  // After an unlink return this reads a word EncodeRetUnlink left zero.
  ret->actual = static_cast<int32_t>(Get32(header + kActual));
}

}  // namespace qshub::emu::usbip
