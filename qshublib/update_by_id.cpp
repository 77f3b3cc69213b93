#include "qshublib/update_by_id.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "qshublib/hub_client.h"

namespace qshub {
namespace {

namespace p = protocol;

enum Stage : uint32_t { kFind = 1, kRomCode, kErase, kWrite, kVerify, kReset, kDone };

constexpr uint32_t kBlock = 4096;
constexpr uint32_t kEraseTimeoutMs = 30000;
constexpr uint64_t kReturnTimeoutMs = 30000;
constexpr uint32_t kPollIntervalMs = 50;

class Progress {
 public:
  explicit Progress(QsHubProgressFn fn) : fn_(fn) {}
  void Report(uint32_t stage, uint32_t percent, uint32_t version = 0) {
    if (!fn_) return;
    QsHubProgressRecord r;
    r.field[0] = stage;
    r.field[1] = version;
    r.field[2] = 100;
    r.field[3] = percent;
    fn_(&r);
  }

 private:
  QsHubProgressFn fn_;
};

// Transfers are retried as the program retries its own: a stalled or failed transfer may be a
// passing glitch, a hub that left the bus is not.
template <typename F>
p::Status Retry(F&& f) {
  p::Status rc = p::kIoError;
  for (int attempt = 0; attempt < 3; ++attempt) {
    rc = f();
    if (rc == p::kOk || rc == p::kNoDevice || rc == p::kInvalidArgument) return rc;
  }
  return rc;
}

std::unique_ptr<HubClient> OpenByIds(Transport& t, HubLocks& locks, uint16_t vid, uint16_t pid) {
  std::vector<HubIdentity> hubs = t.Enumerate();
  for (uint32_t i = 0; i < hubs.size(); ++i) {
    if (hubs[i].vid != vid || hubs[i].pid != pid) continue;
    OpenProblem problem;
    std::unique_ptr<Device> d = OpenLocked(t, locks, i, &problem);
    if (!d) return nullptr;
    return std::make_unique<HubClient>(std::shared_ptr<Device>(std::move(d)), t.clock());
  }
  return nullptr;
}

// After a reset the hub is away for a while and may come back at another index; its location
// is what identifies it. The transport offers only the hub back from its reset (never the old
// device on its way out), and the hub counts as back once it answers with its status block.
std::unique_ptr<HubClient> Reopen(Transport& t, HubLocks& locks, uint32_t loc_a, uint32_t loc_b) {
  Clock& clock = t.clock();
  const uint64_t deadline = clock.NowMs() + kReturnTimeoutMs;
  for (;;) {
    std::vector<HubIdentity> hubs = t.Enumerate();
    for (uint32_t i = 0; i < hubs.size(); ++i) {
      if (hubs[i].location_a != loc_a || hubs[i].location_b != loc_b) continue;
      OpenProblem problem;
      std::unique_ptr<Device> d = OpenLocked(t, locks, i, &problem);
      if (!d) continue;
      auto hub = std::make_unique<HubClient>(std::shared_ptr<Device>(std::move(d)), clock);
      uint8_t status[p::kStatusSize];
      if (Retry([&] { return hub->Status(status, p::kStatusSize); }) == p::kOk) return hub;
      hub->device().Close();
    }
    if (clock.NowMs() >= deadline) return nullptr;
    clock.SleepMs(kPollIntervalMs);
  }
}

struct Session {
  std::unique_ptr<HubClient> hub;
  uint32_t loc_a = 0, loc_b = 0;

  ~Session() { Close(); }
  void Close() {
    if (!hub) return;
    hub->VendorCommands(0);
    hub->device().Close();
    hub.reset();
  }
  p::Status Open(Transport& t, HubLocks& locks, uint16_t vid, uint16_t pid) {
    hub = OpenByIds(t, locks, vid, pid);
    if (!hub) return p::kNoDevice;
    p::Status rc = hub->device().Location(&loc_a, &loc_b);
    if (rc != p::kOk) return rc;
    return Retry([&] { return hub->VendorCommands(1); });
  }
  // Issues a reset with `reset` and waits for the hub to come back, vendor commands on.
  // A reset that restarted the hub during its status stage already counts as done in the
  // transport, so a failure here is a hub that stayed on the bus and may be asked again.
  template <typename R>
  p::Status ResetAndReturn(Transport& t, HubLocks& locks, R&& reset) {
    p::Status rc = Retry([&] { return reset(*hub); });
    hub->device().Close();
    hub.reset();
    if (rc != p::kOk) return rc;
    hub = Reopen(t, locks, loc_a, loc_b);
    if (!hub) return p::kNoDevice;
    return Retry([&] { return hub->VendorCommands(1); });
  }
  p::Status ReadStatus(uint8_t* block) {
    return Retry([&] { return hub->Status(block, p::kStatusSize); });
  }
};

bool IsTagPair(uint8_t a, uint8_t b, bool firmware) {
  return (a == 0x55 && b == 0xAA) || (a == 0xAA && b == 0x55) ||
         (firmware && a == 0x3C && b == 0xC3);
}

// The tag at `tag` and every pair at an earlier 256-byte step, lowest first: the hub boots from
// the first pair it meets searching back from the end, so any of them would let it run an image
// that is not all there yet.
std::vector<uint32_t> HeldBackPairs(const uint8_t* image, int64_t tag) {
  std::vector<uint32_t> held;
  for (int64_t at = tag % 256; at < tag; at += 256) {
    if (IsTagPair(image[at], image[at + 1], true)) held.push_back(static_cast<uint32_t>(at));
  }
  held.push_back(static_cast<uint32_t>(tag));
  return held;
}

// Every pair the flash holds on the hub's boot grid below `span`, highest first. Any of them
// left standing while an erase is cut short would let the hub boot what is left of the flash.
p::Status FindFlashPairs(HubClient& hub, uint32_t span, std::vector<uint32_t>* pairs) {
  std::vector<uint8_t> block(kBlock);
  for (uint32_t done = 0; done < span;) {
    const uint32_t n = std::min(kBlock, span - done);
    p::Status rc = Retry([&] { return hub.ReadFlash(done, block.data(), n); });
    if (rc != p::kOk) return rc;
    for (uint32_t at = 0; at + 1 < n; at += 256) {
      if (IsTagPair(block[at], block[at + 1], true)) pairs->push_back(done + at);
    }
    done += n;
  }
  std::reverse(pairs->begin(), pairs->end());
  return p::kOk;
}

bool FirmwareRuns(const uint8_t* status) {
  return DecodeStatusBlock(status, p::kStatusSize).firmware_runs;
}

uint16_t Version(const uint8_t* status) {
  return DecodeStatusBlock(status, p::kStatusSize).version;
}

}  // namespace

StatusSummary DecodeStatusBlock(const uint8_t* block, uint32_t len) {
  auto byte = [block, len](size_t at) -> uint8_t { return block && at < len ? block[at] : 0; };
  StatusSummary summary;
  summary.firmware_runs = (byte(p::status::kFlags) & p::status::kFlagFirmware) != 0;
  summary.version =
      static_cast<uint16_t>(byte(p::status::kFwVersion) << 8 | byte(p::status::kFwVersion + 1));
  summary.code_kib =
      static_cast<uint16_t>(byte(p::status::kCodeSizeKiB) << 8 | byte(p::status::kCodeSizeKiB + 1));
  for (size_t i = 0; i < 4; ++i)
    summary.flash_size = summary.flash_size << 8 | byte(p::status::kFlashSize + i);
  return summary;
}

bool SizesHold(const StatusSummary& status, uint32_t image_len, std::string* why) {
  const uint64_t code_size = uint64_t{status.code_kib} * 1024;
  const std::string flash = "a flash of " + std::to_string(status.flash_size) + " bytes";
  if (status.flash_size == 0 || status.flash_size > p::kMaxFlashSize) {
    *why = "reports " + flash + ", which no hub has";
  } else if (code_size > status.flash_size) {
    *why = "reports a code area of " + std::to_string(status.code_kib) + " KiB on " + flash;
  } else if (image_len > status.flash_size) {
    *why =
        "reports " + flash + ", too small for the image of " + std::to_string(image_len) + " bytes";
  } else {
    return true;
  }
  return false;
}

const uint8_t* EfuseBytesOfImage(const uint8_t* image, uint32_t len) {
  if (!image || len < p::kEfuseSize) return nullptr;
  if (len == p::kEfuseSize) return image;
  const int64_t tag = FindTag(image, len, false);
  if (tag < 0 || static_cast<uint64_t>(tag) + 2 + p::kEfuseSize > len) return nullptr;
  return image + tag + 2;
}

int64_t FindTag(const uint8_t* image, uint32_t len, bool firmware) {
  if (!image || len < 256) return -1;
  for (int64_t at = static_cast<int64_t>(len) - 256; at >= 0; at -= 256) {
    if (IsTagPair(image[at], image[at + 1], firmware)) return at;
  }
  return -1;
}

p::Status UpdateFirmwareById(Transport& t, HubLocks& locks, const uint8_t* image, uint32_t len,
                             uint16_t vid, uint16_t pid, QsHubProgressFn fn, std::string* refusal) {
  if (!image || len == 0) return p::kInvalidArgument;
  Progress progress(fn);
  progress.Report(kFind, 0);
  Session s;
  p::Status rc = s.Open(t, locks, vid, pid);
  if (rc != p::kOk) return rc;

  uint8_t status[p::kStatusSize];
  if ((rc = s.ReadStatus(status)) != p::kOk) return rc;
  if (FirmwareRuns(status)) {
    rc = s.ResetAndReturn(t, locks, [](HubClient& h) { return h.FirmwareReset(0); });
    if (rc != p::kOk) return rc;
    if ((rc = s.ReadStatus(status)) != p::kOk) return rc;
    if (FirmwareRuns(status)) return p::kRefused;
  }
  progress.Report(kRomCode, 5);

  // The sizes are the ROM code's, which does the update. Believed, they bound the search for
  // old pairs below; not believed, the hub is left as it is.
  const StatusSummary sizes = DecodeStatusBlock(status, p::kStatusSize);
  std::string why;
  if (!SizesHold(sizes, len, &why)) {
    if (refusal) *refusal = "the hub at " + s.hub->device().Describe() + " " + why;
    return p::kRefused;
  }

  // The tag goes in last, so that a hub whose update breaks off never boots half a firmware;
  // every other pair the hub could boot from waits with it.
  std::vector<uint8_t> body(image, image + len);
  const int64_t tag = FindTag(image, len, true);
  std::vector<uint32_t> held;
  if (tag >= 0) held = HeldBackPairs(image, tag);
  for (uint32_t at : held) body[at] = body[at + 1] = 0xFF;

  // No pair of the old firmware may outlive the start of the erase: cut short, it would leave
  // one over a half-erased flash. Cleared from the highest down, so that the hub, searching
  // from the end, never meets one over content already changed; if one cannot be cleared,
  // nothing is erased and the old firmware stays whole.
  const uint32_t code_size = uint32_t{sizes.code_kib} * 1024;
  std::vector<uint32_t> old_pairs;
  if ((rc = FindFlashPairs(*s.hub, std::max(len, code_size), &old_pairs)) != p::kOk) return rc;
  static const uint8_t kCleared[2] = {0x00, 0x00};
  for (uint32_t at : old_pairs) {
    rc = Retry([&] { return s.hub->WriteFlash(at, kCleared, 2); });
    if (rc != p::kOk) return rc;
  }

  rc = Retry([&] { return s.hub->StartErase(p::kEraseModeChip); });
  if (rc == p::kOk) rc = s.hub->WaitForErase(kEraseTimeoutMs);
  if (rc != p::kOk) return rc;
  progress.Report(kErase, 10);

  for (uint32_t done = 0; done < len;) {
    uint32_t n = std::min(kBlock, len - done);
    rc = Retry([&] { return s.hub->WriteFlash(done, body.data() + done, n); });
    if (rc != p::kOk) return rc;
    done += n;
    progress.Report(kWrite, 10 + static_cast<uint32_t>(uint64_t{done} * 45 / len));
  }
  std::vector<uint8_t> back(len);
  for (uint32_t done = 0; done < len;) {
    uint32_t n = std::min(kBlock, len - done);
    rc = Retry([&] { return s.hub->ReadFlash(done, back.data() + done, n); });
    if (rc != p::kOk) return rc;
    done += n;
    progress.Report(kVerify, 55 + static_cast<uint32_t>(uint64_t{done} * 35 / len));
  }
  if (back != body) return p::kIoError;
  // Lowest first and the tag last: until the tag is in, the hub can only boot a pair that
  // stands over the whole verified image.
  for (uint32_t at : held) {
    rc = Retry([&] { return s.hub->WriteFlash(at, image + at, 2); });
    if (rc != p::kOk) return rc;
  }

  rc = s.ResetAndReturn(t, locks, [](HubClient& h) { return h.ResetCode(1, 1); });
  if (rc != p::kOk) return rc;
  progress.Report(kReset, 95);
  if ((rc = s.ReadStatus(status)) != p::kOk) return rc;
  if (!FirmwareRuns(status)) return p::kRefused;  // the new image did not boot
  progress.Report(kDone, 100, Version(status));
  return p::kOk;
}

p::Status UpdateEfuseById(Transport& t, HubLocks& locks, const uint8_t* image, uint32_t len,
                          uint16_t vid, uint16_t pid, QsHubProgressFn fn) {
  const uint8_t* wanted = EfuseBytesOfImage(image, len);
  if (!wanted) return p::kInvalidArgument;
  Progress progress(fn);
  progress.Report(kFind, 0);
  Session s;
  p::Status rc = s.Open(t, locks, vid, pid);
  if (rc != p::kOk) return rc;

  uint8_t current[p::kEfuseSize];
  rc = Retry([&] { return s.hub->ReadEfuse(0, current, p::kEfuseSize); });
  if (rc != p::kOk) return rc;
  progress.Report(kVerify, 30);
  for (uint32_t i = 0; i < p::kEfuseSize; ++i) {
    if (current[i] & ~wanted[i]) return p::kRefused;  // would need a burnt bit cleared
  }
  rc = Retry([&] { return s.hub->WriteEfuse(0, wanted, p::kEfuseSize); });
  if (rc != p::kOk) return rc;
  progress.Report(kWrite, 60);
  uint8_t back[p::kEfuseSize];
  rc = Retry([&] { return s.hub->ReadEfuse(0, back, p::kEfuseSize); });
  if (rc != p::kOk) return rc;
  if (std::memcmp(back, wanted, p::kEfuseSize) != 0) return p::kIoError;
  progress.Report(kVerify, 80);

  rc = s.ResetAndReturn(t, locks, [](HubClient& h) { return h.ResetCode(0, 0); });
  if (rc != p::kOk) return rc;
  uint8_t status[p::kStatusSize];
  if ((rc = s.ReadStatus(status)) != p::kOk) return rc;
  progress.Report(kDone, 100, Version(status));
  return p::kOk;
}

}  // namespace qshub
