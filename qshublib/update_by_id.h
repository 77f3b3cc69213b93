// The library's own updates of a hub found by its ids (QsHub_UpdateFWByVIDPID and
// QsHub_UpdateEfuseByVIDPID). They run the same vendor requests as every other operation, so
// they work on any transport.
#pragma once

#include <cstdint>
#include <string>

#include "qshublib/hub_lock.h"
#include "qshublib/qshublib.h"
#include "qshublib/transport.h"

namespace qshub {

// The hub is held under its lock in `locks` for the whole update, resets included. A hub whose
// status block reports sizes it cannot hold is refused before anything is read back or changed
// (kRefused), and *refusal says why.
protocol::Status UpdateFirmwareById(Transport& transport, HubLocks& locks, const uint8_t* image,
                                    uint32_t len, uint16_t vid, uint16_t pid, QsHubProgressFn fn,
                                    std::string* refusal = nullptr);
protocol::Status UpdateEfuseById(Transport& transport, HubLocks& locks, const uint8_t* image,
                                 uint32_t len, uint16_t vid, uint16_t pid, QsHubProgressFn fn);

// Position of a tag pair at a 256-byte step counted back from the end, or -1. `firmware` also
// accepts 3C C3.
int64_t FindTag(const uint8_t* image, uint32_t len, bool firmware);

// What the updates take from a status block the hub returned (`len` bytes of it; bytes it does
// not hold count as 0): whether its firmware runs, and the version it reports.
struct StatusSummary {
  bool firmware_runs = false;
  uint16_t version = 0;
  uint16_t code_kib = 0;    // the size of the code area the hub boots from
  uint32_t flash_size = 0;  // bytes
};
StatusSummary DecodeStatusBlock(const uint8_t* block, uint32_t len);

// Whether the sizes of a status block can be believed for an update with an image of
// `image_len` bytes: a flash of at most protocol::kMaxFlashSize that holds the image and the
// code area. They decide how far the update reads the flash back, so a hub that reports more
// than it can hold would be read that far. False with the reason in *why.
bool SizesHold(const StatusSummary& status, uint32_t image_len, std::string* why);

// The 40 EFUSE bytes of an image given to QsHub_UpdateEfuseByVIDPID: the image itself when it is
// exactly 40 bytes, else the bytes right after its tag; null when the image holds no 40 bytes
// there.
const uint8_t* EfuseBytesOfImage(const uint8_t* image, uint32_t len);

}  // namespace qshub
