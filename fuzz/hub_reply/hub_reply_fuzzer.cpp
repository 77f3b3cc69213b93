// Plays a hub whose every answer comes from the input, under the library's
// protocol layer and its updates by ids: status blocks, vendor settings,
// checksums, busy flags and read-backs the hub makes up, transfers it fails, and
// a bus on which the hub is missing for some scans or other hubs turn up. The
// library must keep every transfer inside the buffer it gives, decode what it
// is given as its contract says, never burn an EFUSE image that clears a bit the
// hub reported burnt, and claim success only for a hub that holds what was
// asked. Inputs that once broke the library are kept in seeds/.
//
// Input: byte 0 picks the work (bit 0 the firmware update, bit 1 the EFUSE
// update, bit 2 single requests); byte 1 the image length in 8-byte units;
// then the image, then the script the hub answers from. An exhausted script
// makes an obliging hub.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "qshublib/hub_client.h"
#include "qshublib/hub_lock.h"
#include "qshublib/update_by_id.h"

namespace {

namespace p = qshub::protocol;

void Require(bool condition) {
  if (!condition) std::abort();
}

class Script {
 public:
  Script(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint8_t Next(uint8_t whenEmpty = 0) { return at_ < size_ ? data_[at_++] : whenEmpty; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

// The state the hub keeps, and what it last told the library.
struct Hub {
  std::vector<uint8_t> flash = std::vector<uint8_t>(0x10000, 0xFF);
  uint32_t codeSize = 0x10000;  // where the boot search starts counting back from
  uint8_t efuse[p::kEfuseSize] = {};
  uint8_t reportedEfuse[p::kEfuseSize] = {};
  uint8_t lastStatus[p::kStatusSize] = {};
  bool firmwareRuns = false;
  bool efuseBitCleared = false;
  // A hub that made up a read-back can make the library believe anything.
  bool lied = false;
  // The update reads no further than the flash the hub last reported, or the image.
  uint32_t imageSize = 0;
  bool readPastItsSizes = false;
};

constexpr uint32_t kLocationA = 2;
constexpr uint32_t kLocationB = 3;
constexpr uint16_t kVid = 0x2C7E;
constexpr uint16_t kPid = 0x8620;

// Whether a flash request stays inside the hub's flash: a hub stalls one that does not, as the
// protocol has it. A hub may claim a code area of up to 64 MiB, which the update's search for
// old tags reads back; answered past the flash, that search was once most of the fuzzer's time.
bool InsideFlash(const std::vector<uint8_t>& flash, uint32_t at, uint32_t n) {
  return uint64_t{at} + n <= flash.size();
}

// The library's waits pass in virtual time: a busy flash or a hub away after its reset costs
// no real time, so the hub may keep the library waiting as long as the script says, up to the
// library's own time-outs.
class VirtualClock final : public qshub::Clock {
 public:
  uint64_t NowMs() override { return now_; }
  void SleepMs(uint32_t ms) override { now_ += ms; }

 private:
  uint64_t now_ = 0;
};

class ScriptedDevice final : public qshub::Device {
 public:
  ScriptedDevice(Hub& hub, Script& script) : hub_(hub), script_(script) {}

  p::Status Speed(uint32_t* speed) override {
    *speed = 3;
    return p::kOk;
  }
  p::Status Ids(uint16_t* vid, uint16_t* pid) override {
    *vid = kVid;
    *pid = kPid;
    return p::kOk;
  }
  p::Status Location(uint32_t* a, uint32_t* b) override {
    if (script_.Next() == 0xFF) return p::kNoDevice;
    *a = kLocationA;
    *b = kLocationB;
    return p::kOk;
  }
  p::Status Close() override { return p::kOk; }
  std::string Describe() const override { return "scripted hub"; }
  std::string LockName() const override { return "scripted-hub"; }

  // Fills exactly wLength bytes, as a real transfer does: a request longer
  // than the library's buffer shows up as a write past it.
  p::Status Control(const uint8_t setup[8], uint8_t* data) override {
    const p::Setup s = p::DecodeSetup(setup);
    const uint8_t verdict = script_.Next();
    if (verdict >= 0xF0) return static_cast<p::Status>(1 + verdict % 5);
    const bool madeUp = (verdict & 0x80) != 0;
    const uint32_t at = s.value | static_cast<uint32_t>(s.index) << 16;
    // A read past the flash that the hub makes up an answer for is a lie like any other.
    const bool stalls = s.request == p::kFlashWrite || (s.request == p::kFlashRead && !madeUp);
    if (stalls && !InsideFlash(hub_.flash, at, s.length)) {
      if (s.request == p::kFlashRead) NoteRead(at, s.length);
      return p::kRefused;
    }
    if (p::IsDeviceToHost(s)) {
      Answer(s, data, madeUp, (verdict & 0x40) != 0);
    } else {
      Take(s, data);
    }
    return p::kOk;
  }

 private:
  void Answer(const p::Setup& s, uint8_t* data, bool madeUp, bool busy) {
    const uint32_t at = s.value | static_cast<uint32_t>(s.index) << 16;
    if (madeUp) {
      hub_.lied = true;
      for (uint16_t i = 0; i < s.length; ++i) data[i] = script_.Next();
    } else if (s.request == p::kStatus) {
      uint8_t block[p::kStatusSize] = {};
      block[p::status::kFlags] = hub_.firmwareRuns ? p::status::kFlagFirmware : 0;
      block[p::status::kFwVersion] = hub_.flash[9];
      block[p::status::kFwVersion + 1] = hub_.flash[10];
      const uint32_t flashSize = static_cast<uint32_t>(hub_.flash.size());
      for (size_t i = 0; i < 4; ++i)
        block[p::status::kFlashSize + i] = static_cast<uint8_t>(flashSize >> (24 - 8 * i));
      block[p::status::kCodeSizeKiB] = static_cast<uint8_t>(hub_.codeSize / 1024 >> 8);
      block[p::status::kCodeSizeKiB + 1] = static_cast<uint8_t>(hub_.codeSize / 1024);
      std::memcpy(data, block, std::min<size_t>(s.length, p::kStatusSize));
    } else if (s.request == p::kFlashBusy) {
      data[0] = busy ? 1 : 0;
    } else if (s.request == p::kFlashRead) {
      NoteRead(at, s.length);
      std::memcpy(data, hub_.flash.data() + at, s.length);
    } else if (s.request == p::kEfuseRead) {
      for (uint16_t i = 0; i < s.length; ++i) data[i] = hub_.efuse[(s.value + i) % p::kEfuseSize];
    } else {
      std::memset(data, 0, s.length);
    }
    if (s.request == p::kStatus && s.length == p::kStatusSize) {
      std::memcpy(hub_.lastStatus, data, p::kStatusSize);
    }
    if (s.request == p::kEfuseRead && s.value == 0 && s.length == p::kEfuseSize) {
      std::memcpy(hub_.reportedEfuse, data, p::kEfuseSize);
    }
  }

  void NoteRead(uint32_t at, uint32_t n) {
    const qshub::StatusSummary told = qshub::DecodeStatusBlock(hub_.lastStatus, p::kStatusSize);
    if (uint64_t{at} + n > std::max(told.flash_size, hub_.imageSize)) hub_.readPastItsSizes = true;
  }

  void Take(const p::Setup& s, const uint8_t* data) {
    const uint32_t at = s.value | static_cast<uint32_t>(s.index) << 16;
    switch (s.request) {
      case p::kFlashErase:
        std::fill(hub_.flash.begin(), hub_.flash.end(), 0xFF);
        break;
      case p::kFlashWrite:
        for (uint16_t i = 0; i < s.length; ++i) hub_.flash[at + i] &= data[i];
        break;
      case p::kEfuseWrite:
        for (uint16_t i = 0; i < s.length; ++i) {
          const uint32_t byte = s.value + i;
          if (byte >= p::kEfuseSize) break;
          if ((hub_.reportedEfuse[byte] & ~data[i]) != 0) hub_.efuseBitCleared = true;
          hub_.efuse[byte] |= data[i];
        }
        break;
      case p::kFirmwareReset:
        hub_.firmwareRuns = false;
        break;
      case p::kResetCode:
      case p::kSoftwareReset:
        hub_.firmwareRuns = qshub::FindTag(hub_.flash.data(), hub_.codeSize, true) >= 0;
        break;
      default:
        break;
    }
  }

  Hub& hub_;
  Script& script_;
};

// The bus: the hub at its location, perhaps missing from one scan after a
// reset, and other hubs of other ids that the script adds.
// A fresh folder, removed with what it holds when the process ends.
class ScratchFolder {
 public:
  ScratchFolder() {
    char inMemory[] = "/dev/shm/hub-reply-locks.XXXXXX";
    char onDisk[] = "/tmp/hub-reply-locks.XXXXXX";
    const char* made = mkdtemp(inMemory);
    if (made == nullptr) made = mkdtemp(onDisk);
    if (made != nullptr) path_ = made;
  }
  ~ScratchFolder() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  std::string path() const { return path_.empty() ? "/tmp" : path_; }

 private:
  std::string path_;
};

class ScriptedTransport final : public qshub::Transport {
 public:
  ScriptedTransport(Hub& hub, Script& script) : hub_(hub), script_(script) {}
  qshub::Clock& clock() override { return clock_; }

  std::vector<qshub::HubIdentity> Enumerate() override {
    std::vector<qshub::HubIdentity> hubs;
    const uint8_t layout = script_.Next();
    for (int i = 0; i < (layout & 3); ++i) {
      qshub::HubIdentity other;
      other.vid = kVid;
      other.pid = 0x0620;
      other.speed = 2;
      other.location_a = 1;
      other.location_b = script_.Next();
      hubs.push_back(other);
    }
    const bool missing = (layout & 4) != 0;
    if (!missing) {
      qshub::HubIdentity self;
      self.vid = kVid;
      self.pid = kPid;
      self.speed = 3;
      self.location_a = kLocationA;
      self.location_b = kLocationB;
      hubs.insert(hubs.begin() + (layout >> 3) % (hubs.size() + 1), self);
    }
    last_ = hubs;
    return hubs;
  }

  std::unique_ptr<qshub::Device> Open(uint32_t index, qshub::OpenProblem*) override {
    if (index >= last_.size() || last_[index].pid != kPid) return nullptr;
    return std::make_unique<ScriptedDevice>(hub_, script_);
  }

  std::string Problem() override { return std::string(); }
  // One scratch folder for the whole run: the lock files are real files, rewritten at every
  // open, so in memory where the machine offers it. It goes with its files when the run ends.
  std::string LockFolder() override {
    static const ScratchFolder folder;
    return folder.path();
  }

 private:
  Hub& hub_;
  Script& script_;
  std::vector<qshub::HubIdentity> last_;
  VirtualClock clock_;
};

// The progress callback has no context of its own.
uint32_t g_reportedVersion = 0;
void KeepVersion(QsHubProgressRecord* record) {
  if (record->field[0] == 7) g_reportedVersion = record->field[1];
}

bool IsStatus(p::Status rc) {
  return rc >= p::kOk && rc <= p::kTimeout;
}

void SingleRequests(Hub& hub, Script& script) {
  VirtualClock clock;
  qshub::HubClient client(std::make_shared<ScriptedDevice>(hub, script), clock);
  for (int i = 0; i < 8; ++i) {
    const uint8_t op = script.Next(0xFF);
    if (op == 0xFF) return;
    const uint32_t len = script.Next();
    std::vector<uint8_t> buffer(len + 1);
    p::Status rc = p::kOk;
    switch (op % 6) {
      case 0: {
        std::vector<uint8_t> block(len);
        rc = client.Status(block.data(), len);
        Require(rc == p::kInvalidArgument || (len >= 1 && len <= p::kStatusSize));
        const qshub::StatusSummary summary = qshub::DecodeStatusBlock(block.data(), len);
        Require(summary.firmware_runs ==
                (len > p::status::kFlags && (block[p::status::kFlags] & 0x02) != 0));
        break;
      }
      case 1: {
        uint32_t value = 0;
        rc = client.AddrCheckSum(&value);
        break;
      }
      case 2: {
        const uint32_t count = len * 2;
        std::vector<uint8_t> setting(count);
        rc = client.VendorSetting(setting.data(), count);
        break;
      }
      case 3: {
        // Up to three flash chunks, at an offset near the top of 32-bit space.
        const uint32_t size = len * 0x180 + 1;
        std::vector<uint8_t> read(size);
        const uint32_t offset = script.Next() == 0 ? 0xFFFFFF00u : len;
        rc = client.ReadFlash(offset, read.data(), size);
        break;
      }
      case 4:
        rc = client.ReadEfuse(len, buffer.data(), len % 48);
        break;
      default:
        rc = client.EraseFlash(p::kEraseModeChip, 1000);
        break;
    }
    Require(IsStatus(rc));
  }
}

// The locks outlive every input, as the library's own do.
qshub::HubLocks& Locks() {
  static qshub::HubLocks locks;
  return locks;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t work = data[0];
  const size_t imageSize = std::min<size_t>(size - 2, size_t{data[1]} * 8);
  const std::vector<uint8_t> image(data + 2, data + 2 + imageSize);
  Script script(data + 2 + imageSize, size - 2 - imageSize);

  const uint8_t* efuseBytes =
      qshub::EfuseBytesOfImage(image.data(), static_cast<uint32_t>(image.size()));
  if (efuseBytes) {
    Require(efuseBytes >= image.data() &&
            efuseBytes + p::kEfuseSize <= image.data() + image.size());
  }

  Hub hub;
  hub.codeSize = std::clamp<uint32_t>(static_cast<uint32_t>(image.size()), 256, 0x10000);
  ScriptedTransport bus(hub, script);
  if ((work & 1) != 0 && !image.empty()) {
    g_reportedVersion = 0;
    hub.imageSize = static_cast<uint32_t>(image.size());
    std::string refusal;
    const p::Status rc =
        qshub::UpdateFirmwareById(bus, Locks(), image.data(), static_cast<uint32_t>(image.size()),
                                  kVid, kPid, KeepVersion, &refusal);
    Require(IsStatus(rc) && !hub.readPastItsSizes);
    Require(refusal.empty() || rc == p::kRefused);
    if (rc == p::kOk) {
      Require(hub.lied || std::equal(image.begin(), image.end(), hub.flash.begin()));
      const qshub::StatusSummary last = qshub::DecodeStatusBlock(hub.lastStatus, p::kStatusSize);
      Require(last.firmware_runs && g_reportedVersion == last.version);
    }
  }
  if ((work & 2) != 0) {
    const p::Status rc = qshub::UpdateEfuseById(
        bus, Locks(), image.data(), static_cast<uint32_t>(image.size()), kVid, kPid, nullptr);
    Require(IsStatus(rc) && !hub.efuseBitCleared);
    if (rc == p::kOk) Require(hub.lied || std::memcmp(hub.efuse, efuseBytes, p::kEfuseSize) == 0);
  }
  if ((work & 4) != 0) SingleRequests(hub, script);
  return 0;
}
