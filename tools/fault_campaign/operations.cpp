#include "tools/fault_campaign/operations.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

#include "config/ic_type_ini.h"
#include "devices/device_classes.h"
#include "devices/runs/gang_update.h"
#include "devices/runs/line_station.h"
#include "devices/runs/run_observer.h"
#include "files/file_helpers.h"
#include "flows/scaler_params.h"
#include "hubaccess/notify.h"
#include "platform/clock.h"
#include "res/strings.h"

namespace campaign {

uint64_t Mix(uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// Written apart from the library's and the hub model's rule, so that the campaign checks them
// rather than repeats them.
bool IsTagPair(uint8_t a, uint8_t b) {
  return (a == 0x55 && b == 0xAA) || (a == 0xAA && b == 0x55) || (a == 0x3C && b == 0xC3);
}

bool PairMadeByCutErase(const Media& after, int64_t tag, const Bytes& old, const Bytes& image) {
  if (!after.eraseCutLast || tag < 0) return false;
  const size_t at = static_cast<size_t>(tag);
  auto samePair = [&](const Bytes& bytes) {
    return bytes.size() > at + 1 && bytes[at] == after.flash[at] &&
           bytes[at + 1] == after.flash[at + 1];
  };
  return after.flash.size() > at + 1 && !samePair(old) && !samePair(image);
}

namespace {

using qshub::emu::HubSnapshot;

constexpr uint32_t kTagOffset = kFlashSize - 256;
constexpr uint16_t kOldVersion = 0x0100;
constexpr uint16_t kNewVersion = 0x0234;
constexpr uint32_t kEepromSize = 128;
constexpr uint32_t kEfuseSize = 40;
constexpr uint32_t kScalerWpReg = 0x0236;
constexpr uint32_t kScalerPpReg = 0x0237;
constexpr uint32_t kBootImageSize = 1024;
// A user-code image must be longer than one 64 KiB block; it goes to blocks 0x20 and 0x21,
// with its tag in block 0x1F.
constexpr uint32_t kUserImageSize = 0x10000 + 256;
constexpr uint32_t kUserImageAt = 0x200000 - kSpiUserFrom;
constexpr uint32_t kUserTagAt = 0x1FF8FE - kSpiUserFrom;

Bytes RandomBytes(uint64_t seed, uint32_t n) {
  Bytes bytes(n);
  uint64_t r = seed;
  for (uint32_t i = 0; i < n; ++i) {
    if (i % 8 == 0) r = Mix(r);
    bytes[i] = static_cast<uint8_t>(r >> (8 * (i % 8)));
  }
  return bytes;
}

// A firmware image of the whole flash: random bytes, `version` at 9..10, no tag pair at any
// block start but the last, which holds 0x55 0xAA.
Bytes FirmwareImage(uint64_t seed, uint16_t version) {
  Bytes image = RandomBytes(seed, kFlashSize);
  for (uint32_t at = 0; at < kFlashSize; at += 256) image[at] = 0x11;
  image[9] = static_cast<uint8_t>(version >> 8);
  image[10] = static_cast<uint8_t>(version);
  image[kTagOffset] = 0x55;
  image[kTagOffset + 1] = 0xAA;
  return image;
}

// Where the hub's boot code finds a tag: the last block start of the code area with a pair.
int64_t BootTag(const Bytes& flash) {
  for (int64_t at = static_cast<int64_t>(flash.size()) - 256; at >= 0; at -= 256) {
    if (IsTagPair(flash[static_cast<size_t>(at)], flash[static_cast<size_t>(at) + 1])) return at;
  }
  return -1;
}

// Equal but for the two bytes at `tag`, whose pair may be any of the valid ones.
bool SameBesidesTag(Bytes a, Bytes b, int64_t tag) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < 2 && tag >= 0; ++i) {
    a[static_cast<size_t>(tag) + i] = 0;
    b[static_cast<size_t>(tag) + i] = 0;
  }
  return a == b;
}

// Whether `flash` is `image` as a hub may hold it while its pairs go in, lowest first, with the
// hub booting from the pair at `tag`: a valid pair at `tag` where the image has one, and the
// image's pairs above it (held back, or cut short) still without a valid pair.
bool ImageUpToPairAt(Bytes flash, Bytes image, int64_t tag) {
  if (tag < 0 || flash.size() != image.size()) return false;
  const size_t from = static_cast<size_t>(tag);
  if (!IsTagPair(image[from], image[from + 1])) return false;
  for (size_t at = from; at + 1 < image.size(); at += 256) {
    if (at != from && !IsTagPair(image[at], image[at + 1])) continue;
    flash[at] = flash[at + 1] = image[at] = image[at + 1] = 0;
  }
  return flash == image;
}

Bytes Slice(const Bytes& bytes, uint32_t from, uint32_t n) {
  if (from + n > bytes.size()) return {};
  return Bytes(bytes.begin() + from, bytes.begin() + from + n);
}

std::string Hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%04X", value);
  return text;
}

// What every operation shares: its device, its profile and its process values.
template <typename Device>
class DeviceOperation : public Operation {
 public:
  DeviceOperation(std::string profileText, int32_t bus)
      : profile_("/nonexistent/"), profileText_(std::move(profileText)), bus_(bus) {
    profile_.LoadFromBytes(profileText_);
    profile_.iniFiles = {"chip.ini"};
    profile_.profileName = "chip.ini";
  }
  ~DeviceOperation() override {
    if (g_pIcTypeIni == &profile_) g_pIcTypeIni = nullptr;
  }
  bool Bind(const std::string& libraryDir, std::string* error) override {
    if (!device_.LoadHubLibraryFrom(libraryDir) || !device_.ResolveFunctions()) {
      *error = device_.HubLibraryError();
      return false;
    }
    return true;
  }
  void Unbind() override { device_.UnloadHubLibrary(); }
  int Run(CampaignBench& bench) override {
    bench_ = &bench;
    g_pIcTypeIni = &profile_;
    g_strIcName = "VEK8640";
    g_nBusType = bus_;
    return RunDevice();
  }

 protected:
  virtual int RunDevice() = 0;
  Device device_;
  CampaignBench* bench_ = nullptr;

 private:
  CIcTypeIni profile_;
  std::string profileText_;
  int32_t bus_;
};

// An operation on hub 0 alone.
template <typename Device>
class OneHubOperation : public DeviceOperation<Device> {
 public:
  using DeviceOperation<Device>::DeviceOperation;
  std::vector<Media> Prepare(uint64_t seed) final { return {PrepareHub(seed)}; }
  void Check(const std::vector<Media>& before, const std::vector<Media>& after,
             const std::vector<HubSnapshot>& hubs, bool succeeded, Findings* found) const final {
    CheckHub(before[0], after[0], hubs[0], succeeded, found);
  }

 protected:
  virtual Media PrepareHub(uint64_t seed) = 0;
  virtual void CheckHub(const Media& before, const Media& after, const HubSnapshot& hub,
                        bool succeeded, Findings* found) const = 0;
};

std::string Profile(const char* project, const char* bus) {
  return std::string("[Ambrevo Config]\r\nProject Type=") + project + "\r\nBus Type=" + bus +
         "\r\nHub VID=0x2C7E\r\nHub SSPID=0x8620\r\nWait Time=1\r\n"
         "[Vendor Info M1]\r\nFlash CodeSize=0x4000\r\nFlash BlockSize=0x1000\r\n";
}

// --- Flash firmware update ------------------------------------------------------------------

// An early tag pair is one at an earlier block start than the tag, drawn from the seed. In the
// new image the hub would boot from it as soon as it stood in the flash; in the old one it
// stands over the old firmware until an erase begins, unless it is cleared first.
enum class EarlyPair { kNone, kInNewImage, kInOldImage };

class FlashUpdate final : public OneHubOperation<CFlashInfo_USB> {
 public:
  explicit FlashUpdate(EarlyPair earlyPair)
      : OneHubOperation(Profile("FLASH", "USB"), BUS_USB), earlyPair_(earlyPair) {}
  std::string Name() const override {
    switch (earlyPair_) {
      case EarlyPair::kInNewImage:
        return "flash update, early tag pair";
      case EarlyPair::kInOldImage:
        return "flash update, old early tag pair";
      default:
        return "flash update";
    }
  }
  Media PrepareHub(uint64_t seed) override {
    const bool oldBlank = earlyPair_ != EarlyPair::kInOldImage && Mix(seed) % 4 == 0;
    old_ = oldBlank ? Bytes(kFlashSize, 0xFF) : FirmwareImage(Mix(seed + 1), kOldVersion);
    new_ = FirmwareImage(Mix(seed + 2), kNewVersion);
    if (earlyPair_ != EarlyPair::kNone) {
      static const uint8_t kPairs[3][2] = {{0x55, 0xAA}, {0xAA, 0x55}, {0x3C, 0xC3}};
      const uint64_t r = Mix(seed + 3);
      const uint32_t at = static_cast<uint32_t>(r % (kTagOffset / 256)) * 256;
      Bytes& image = earlyPair_ == EarlyPair::kInOldImage ? old_ : new_;
      image[at] = kPairs[(r >> 32) % 3][0];
      image[at + 1] = kPairs[(r >> 32) % 3][1];
    }
    Media m;
    m.flash = old_;
    m.eeprom = Bytes(kEepromSize, 0xFF);
    m.efuse = Bytes(kEfuseSize, 0);
    return m;
  }
  int RunDevice() override {
    device_.SetFirmwareImage(new_);
    return device_.Download();
  }
  void CheckHub(const Media&, const Media& after, const HubSnapshot& hub, bool succeeded,
                Findings* found) const override {
    const int64_t tag = BootTag(after.flash);
    // The old image's pairs are cleared from the highest down before the erase: the hub may
    // boot a lower one of them over the old image.
    if (tag >= 0 && !SameBesidesTag(after.flash, new_, tag) &&
        !SameBesidesTag(after.flash, old_, tag) && !ImageUpToPairAt(after.flash, new_, tag) &&
        !ImageUpToPairAt(after.flash, old_, tag)) {
      const std::string what = "a valid tag at " + Hex(static_cast<uint32_t>(tag)) +
                               " stands over flash that is neither the old nor the new image";
      (PairMadeByCutErase(after, tag, old_, new_) ? found->cutEraseTags : found->broken)
          .push_back(what);
    }
    if (succeeded) {
      if (after.flash != new_)
        found->broken.push_back("success, but the flash is not the new image");
      if (!hub.state.firmware || hub.state.fw_version != kNewVersion) {
        found->broken.push_back("success, but the hub runs " +
                                (hub.state.firmware ? "firmware " + Hex(hub.state.fw_version)
                                                    : std::string("its ROM code")));
      }
    }
  }

 private:
  EarlyPair earlyPair_;
  Bytes old_, new_;
};

// --- EEPROM write and erase, with and without reset -------------------------------------------

template <typename Device>
class EepromOperation final : public OneHubOperation<Device> {
 public:
  enum class Kind { kWrite, kErase, kEraseNoReset };
  EepromOperation(std::string name, Kind kind, int32_t bus, bool resets)
      : OneHubOperation<Device>(Profile("EEPROM", bus == BUS_PCIE ? "PCIE" : "USB"), bus),
        name_(std::move(name)),
        kind_(kind),
        resets_(resets) {}
  std::string Name() const override { return name_; }
  bool ResetsHub() const override { return resets_; }
  Media PrepareHub(uint64_t seed) override {
    const uint32_t length = 2 + static_cast<uint32_t>(Mix(seed) % (kEepromSize - 1));
    image_ = RandomBytes(Mix(seed + 1), length);
    image_[0] = 0x08;
    image_[1] = 0x07;
    Media m;
    m.flash = FirmwareImage(Mix(seed + 3), kOldVersion);
    m.eeprom = RandomBytes(Mix(seed + 2), kEepromSize);
    m.efuse = Bytes(kEfuseSize, 0);
    return m;
  }
  int RunDevice() override {
    switch (kind_) {
      case Kind::kWrite:
        this->device_.SetFirmwareImage(image_);
        return this->device_.Download();
      case Kind::kErase:
        return this->device_.Silence_Erase(1);
      case Kind::kEraseNoReset:
        return this->device_.Silence_Erase(0);
    }
    return 0;
  }
  void CheckHub(const Media& before, const Media& after, const HubSnapshot&, bool succeeded,
                Findings* found) const override {
    if (after.flash != before.flash)
      found->broken.push_back("an EEPROM operation changed the flash");
    if (!succeeded) return;
    Bytes expected(kEepromSize, 0xFF);
    if (kind_ == Kind::kWrite) std::copy(image_.begin(), image_.end(), expected.begin());
    if (after.eeprom != expected)
      found->broken.push_back("success, but the EEPROM is not as asked");
  }

 private:
  std::string name_;
  Kind kind_;
  bool resets_;
  Bytes image_;
};

// --- EFUSE burn ---------------------------------------------------------------------------------

class EfuseBurn final : public OneHubOperation<CEfuseInfo_USB> {
 public:
  EfuseBurn() : OneHubOperation(Profile("EFUSE", "USB"), BUS_USB) {}
  std::string Name() const override { return "EFUSE burn"; }
  Media PrepareHub(uint64_t seed) override {
    // About one bit in four to burn, of which some are burnt already.
    const Bytes a = RandomBytes(Mix(seed), kEfuseSize), b = RandomBytes(Mix(seed + 1), kEfuseSize);
    const Bytes c = RandomBytes(Mix(seed + 2), kEfuseSize);
    image_.assign(kEfuseSize, 0);
    Media m;
    m.efuse.assign(kEfuseSize, 0);
    for (uint32_t i = 0; i < kEfuseSize; ++i) {
      image_[i] = static_cast<uint8_t>(a[i] & b[i]);
      m.efuse[i] = static_cast<uint8_t>(image_[i] & c[i]);
    }
    m.flash = FirmwareImage(Mix(seed + 3), kOldVersion);
    m.eeprom = Bytes(kEepromSize, 0xFF);
    return m;
  }
  int RunDevice() override {
    device_.SetFirmwareImage(image_);
    return device_.Download();
  }
  void CheckHub(const Media& before, const Media& after, const HubSnapshot&, bool succeeded,
                Findings* found) const override {
    for (uint32_t i = 0; i < kEfuseSize; ++i) {
      if (before.efuse[i] & ~after.efuse[i]) {
        found->broken.push_back("EFUSE byte " + std::to_string(i) + " lost a burnt bit");
      }
      if (after.efuse[i] & ~before.efuse[i] & ~image_[i]) {
        found->broken.push_back("EFUSE byte " + std::to_string(i) +
                                " got a bit the image does not hold");
      }
    }
    if (succeeded && after.efuse != image_) {
      found->broken.push_back("success, but the EFUSE is not the image");
    }
  }

 private:
  Bytes image_;
};

// --- Scaler boot code and user code -------------------------------------------------------------

class ScalerUpdate final : public OneHubOperation<CFlashInfo_USB> {
 public:
  explicit ScalerUpdate(bool userCode)
      : OneHubOperation(Profile("FLASH", "USB"), BUS_USB), userCode_(userCode) {}
  std::string Name() const override {
    return userCode_ ? "scaler user-code update" : "scaler boot-code update";
  }
  Layout BenchLayout() const override {
    Layout layout;
    layout.scaler = true;
    return layout;
  }
  bool ResetsHub() const override { return false; }
  // A user-code image is written as 257 pages of several transfers each.
  uint32_t Cost() const override { return userCode_ ? 3 : 1; }
  Media PrepareHub(uint64_t seed) override {
    Media m;
    m.flash = FirmwareImage(Mix(seed + 3), kOldVersion);
    m.eeprom = Bytes(kEepromSize, 0xFF);
    m.efuse = Bytes(kEfuseSize, 0);
    const Bytes oldBoot = RandomBytes(Mix(seed + 4), kBootImageSize);
    m.spiBoot.assign(kSpiBootSize, 0xFF);
    std::copy(oldBoot.begin(), oldBoot.end(), m.spiBoot.begin());
    // The old user code is there with its tag, or there is none.
    oldUser_ = UserImage(Mix(seed + 5));
    m.spiUser.assign(kSpiUserSize, 0xFF);
    if (Mix(seed + 6) % 3 != 0) {
      std::copy(oldUser_.begin(), oldUser_.end(), m.spiUser.begin() + kUserImageAt);
      m.spiUser[kUserTagAt] = 0xAA;
      m.spiUser[kUserTagAt + 1] = 0x55;
    }
    image_ = userCode_ ? UserImage(Mix(seed + 7)) : RandomBytes(Mix(seed + 7), kBootImageSize);
    return m;
  }
  int RunDevice() override {
    device_.SetScalerImage(image_);
    ScalarParams params;
    params.wpReg = kScalerWpReg;
    params.ppReg = kScalerPpReg;
    params.codeMode = userCode_ ? 1 : 0;
    return device_.UpdateScalar(&params, 0);
  }
  void CheckHub(const Media& before, const Media& after, const HubSnapshot&, bool succeeded,
                Findings* found) const override {
    if (after.flash != before.flash)
      found->broken.push_back("a scaler update changed the hub's flash");
    if (userCode_) {
      if (after.spiBoot != before.spiBoot)
        found->broken.push_back("a user-code update changed the boot code");
      const Bytes code = Slice(after.spiUser, kUserImageAt, kUserImageSize);
      const bool tagged =
          after.spiUser[kUserTagAt] == 0xAA && after.spiUser[kUserTagAt + 1] == 0x55;
      if (tagged && code != image_ && code != oldUser_) {
        found->broken.push_back(
            "the user-code tag stands over code that is neither the old nor the new");
      }
      if (succeeded && (!tagged || code != image_)) {
        found->broken.push_back("success, but the user code is not the image with its tag");
      }
      return;
    }
    if (after.spiUser != before.spiUser)
      found->broken.push_back("a boot-code update changed the user code");
    if (succeeded) {
      Bytes expected(kSpiBootSize, 0xFF);
      std::copy(image_.begin(), image_.end(), expected.begin());
      if (after.spiBoot != expected)
        found->broken.push_back("success, but the boot code is not the image");
    }
  }

 private:
  static Bytes UserImage(uint64_t seed) {
    Bytes image = RandomBytes(seed, kUserImageSize);
    image[0xF8FE] = 0xAA;
    image[0xF8FF] = 0x55;
    return image;
  }
  bool userCode_;
  Bytes image_, oldUser_;
};

// --- Several hubs updated in a row, as the dialog's worker does it ------------------------------

// The hubs report their running version from the vendor block, and all carry the serial of the
// firmware file, as the hubs of a production line do. For this IC the string area of the vendor
// block ends where its config byte stands.
constexpr uint32_t kVendorVersionAt = 2;
constexpr uint32_t kVendorStringsAt = 0x10;
constexpr uint32_t kVendorConfigAt = 0x40;
constexpr char kHubSerial[] = "123456789abc";

// A firmware image with its vendor block in the tag block: version, string area and config
// byte; the area's third string is the serial (in upper case: serials compare without case).
Bytes VendorImage(uint64_t seed, uint16_t version) {
  Bytes image = FirmwareImage(seed, version);
  image[kTagOffset + kVendorVersionAt] = static_cast<uint8_t>(version >> 8);
  image[kTagOffset + kVendorVersionAt + 1] = static_cast<uint8_t>(version);
  image[kTagOffset + kVendorConfigAt] = 0x80;
  Bytes area = {4, 3, 'M', 'f', 4, 3, 'P', 'r', 2 + sizeof kHubSerial - 1, 3};
  for (const char* c = kHubSerial; *c != '\0'; ++c) {
    area.push_back(static_cast<uint8_t>(std::toupper(static_cast<unsigned char>(*c))));
  }
  area.push_back(0);  // ends the run of entries
  std::copy(area.begin(), area.end(), image.begin() + kTagOffset + kVendorStringsAt);
  return image;
}

bool RunsImage(const Bytes& flash, const HubSnapshot& hub, const Bytes& image, uint16_t version) {
  return flash == image && hub.state.firmware && hub.state.fw_version == version;
}

// Every hub status notice of "Firmware Update Succeed." is a hub the run has finished: it calls
// back, so that the hubs done by then can be noted.
class FinishedHubWatch final : public NotifyWindow {
 public:
  explicit FinishedHubWatch(std::function<void()> onHubFinished)
      : onHubFinished_(std::move(onHubFinished)) {
    g_notifyWindows[kSlot] = this;
  }
  ~FinishedHubWatch() override { g_notifyWindows[kSlot] = nullptr; }
  void PostNotification(uint32_t message, uintptr_t wParam, intptr_t) override {
    if (message == WM_HUB_STATUS && wParam == msg::kFirmwareUpdateSucceed) onHubFinished_();
  }
  bool IsStopRequested() override { return false; }

 private:
  // Slot 1 stays empty, so that errors set the result code as they do without a dialog.
  static constexpr int kSlot = 3;
  std::function<void()> onHubFinished_;
};

// A row of flash hubs, each with an old firmware or a blank flash, and one new image for all:
// the hubs of the update in a row and of the gang update alike.
class HubRowOperation : public DeviceOperation<CFlashInfo_USB> {
 public:
  explicit HubRowOperation(uint32_t hubs)
      : DeviceOperation(Profile("FLASH", "USB") +
                            "FWVER Addr=2\r\nConfig Addr=0x40\r\nConfig DataMode=1\r\n"
                            "USBSTR Addr=0x10\r\n",
                        BUS_USB),
        hubs_(hubs) {}
  // Each hub is a flash update of its own.
  uint32_t Cost() const override { return hubs_; }
  Layout BenchLayout() const override {
    Layout layout;
    layout.targets = hubs_;
    char keys[64];
    std::snprintf(keys, sizeof keys, "FwVersionAddr=0x%X\nSerial=%s\n",
                  kTagOffset + kVendorVersionAt, kHubSerial);
    layout.targetKeys = keys;
    return layout;
  }
  std::vector<Media> Prepare(uint64_t seed) override {
    new_ = VendorImage(Mix(seed + 2), kNewVersion);
    old_.clear();
    std::vector<Media> all;
    for (uint32_t i = 0; i < hubs_; ++i) {
      // An old firmware, or a hub fresh from assembly with a blank flash.
      const bool blank = Mix(seed + 10 + i) % 4 == 0;
      old_.push_back(blank ? Bytes(kFlashSize, 0xFF)
                           : VendorImage(Mix(seed + 20 + i), kOldVersion));
      Media m;
      m.flash = old_.back();
      m.eeprom = Bytes(kEepromSize, 0xFF);
      m.efuse = Bytes(kEfuseSize, 0);
      all.push_back(std::move(m));
    }
    return all;
  }

 protected:
  // A valid tag on the flash of target `i` (named `who`) stands over the old
  // or the new image, never over a mix.
  void CheckTagOverImage(uint32_t i, const Media& after, const std::string& who,
                         Findings* found) const {
    const Bytes& flash = after.flash;
    const int64_t tag = BootTag(flash);
    const bool oldHasTag = BootTag(old_[i]) >= 0;
    if (tag >= 0 && !SameBesidesTag(flash, new_, tag) &&
        !(oldHasTag && SameBesidesTag(flash, old_[i], tag))) {
      const std::string what = who + ": a valid tag at " + Hex(static_cast<uint32_t>(tag)) +
                               " stands over flash that is neither the old nor the new image";
      (PairMadeByCutErase(after, tag, old_[i], new_) ? found->cutEraseTags : found->broken)
          .push_back(what);
    }
  }

  uint32_t hubs_;
  Bytes new_;
  std::vector<Bytes> old_;
};

class MultiHubUpdate final : public HubRowOperation {
 public:
  explicit MultiHubUpdate(uint32_t hubs) : HubRowOperation(hubs) {}
  std::string Name() const override { return "UpdateHubs, " + std::to_string(hubs_) + " hubs"; }
  int RunDevice() override {
    // The worker checks the image when it loads the file, before any update.
    device_.m_firmwareImage = new_;
    device_.m_nFirmwareBlock = kNoBlock;
    device_.CheckImage(device_.m_firmwareImage.data(),
                       static_cast<uint32_t>(device_.m_firmwareImage.size()));
    finished_.assign(hubs_, false);
    FinishedHubWatch watch([this] { NoteFinishedHubs(); });
    return device_.UpdateHubs(hubs_);
  }
  void Check(const std::vector<Media>&, const std::vector<Media>& after,
             const std::vector<HubSnapshot>& hubs, bool succeeded, Findings* found) const override {
    const std::vector<int> numbers = TargetHubs(hubs_);
    for (uint32_t i = 0; i < hubs_; ++i) {
      const std::string hub = "hub " + std::to_string(numbers[i]);
      const Bytes& flash = after[i].flash;
      CheckTagOverImage(i, after[i], hub, found);
      const bool runsNew = RunsImage(flash, hubs[i], new_, kNewVersion);
      if (finished_[i] && !runsNew) {
        found->broken.push_back(hub +
                                " was updated before the run ended, but no longer runs the new "
                                "image");
      }
      if (succeeded && !runsNew) {
        found->broken.push_back("success, but " + hub + " does not hold and run the new image");
      }
    }
  }

 private:
  // The hubs that hold and run the new image when a hub is announced as updated: none of them
  // may lose it afterwards.
  void NoteFinishedHubs() {
    std::vector<HubSnapshot> hubs;
    if (!bench_->Snapshots(&hubs)) return;
    const std::vector<Media> media = bench_->Read();
    for (uint32_t i = 0; i < hubs_; ++i) {
      if (RunsImage(media[i].flash, hubs[i], new_, kNewVersion)) finished_[i] = true;
    }
  }

  std::vector<bool> finished_;
};

// The gang update (Parallel Update=1): the same hubs and images as the update in a row, all
// updated at the same time, each on a thread of its own.
class GangUpdateOperation final : public HubRowOperation {
 public:
  explicit GangUpdateOperation(uint32_t hubs) : HubRowOperation(hubs) {}
  std::string Name() const override { return "gang update, " + std::to_string(hubs_) + " hubs"; }
  void Aim(const std::vector<Fault>& faults) override {
    aimed_.assign(hubs_, false);
    const std::vector<int> numbers = TargetHubs(hubs_);
    for (const Fault& f : faults) {
      const auto at = std::find(numbers.begin(), numbers.end(), f.hub);
      if (at != numbers.end()) aimed_[static_cast<size_t>(at - numbers.begin())] = true;
    }
  }
  int RunDevice() override {
    device_.m_firmwareImage = new_;
    device_.m_nFirmwareBlock = kNoBlock;
    device_.CheckImage(device_.m_firmwareImage.data(),
                       static_cast<uint32_t>(device_.m_firmwareImage.size()));
    GangUpdate gang(device_);
    const int result = gang.Run(hubs_);
    views_ = gang.Hubs();
    gangCode_ = gang.ResultCode();
    resultCode_ = g_dwErrorCode;
    return result;
  }
  void Check(const std::vector<Media>& before, const std::vector<Media>& after,
             const std::vector<HubSnapshot>& hubs, bool succeeded, Findings* found) const override {
    const std::vector<int> numbers = TargetHubs(hubs_);
    const bool started = views_.size() == hubs_;
    uint32_t firstFailure = 0;
    for (uint32_t i = 0; i < hubs_; ++i) {
      const std::string hub = "hub " + std::to_string(numbers[i]);
      const Bytes& flash = after[i].flash;
      CheckTagOverImage(i, after[i], hub, found);
      const bool runsNew = RunsImage(flash, hubs[i], new_, kNewVersion);
      if (!started) {
        // No hub thread ran: nothing may have been written.
        if (flash != before[i].flash)
          found->broken.push_back(hub + " changed, but the gang never ran");
        continue;
      }
      const bool pass = views_[i].state == GangHubState::kPass;
      if (pass && !runsNew)
        found->broken.push_back(hub + " reported PASS, but does not run the new image");
      if (!pass && views_[i].errorCode == 0)
        found->broken.push_back(hub + " failed without an error");
      if (!pass && firstFailure == 0) firstFailure = views_[i].errorCode;
      // A fault aimed at other hubs never spoils this one.
      if (!aimed_[i] && !(pass && runsNew)) {
        found->broken.push_back(hub + ", which no fault aimed at, did not pass (" +
                                std::to_string(views_[i].errorCode) + ")");
      }
      if (succeeded && !pass) found->broken.push_back("overall PASS, but " + hub + " failed");
    }
    if (started && !succeeded && firstFailure == 0) {
      found->broken.push_back("overall failure, but every hub passed");
    }
    if (started && (gangCode_ != firstFailure || resultCode_ != firstFailure)) {
      found->broken.push_back("the result code " + std::to_string(resultCode_) +
                              " is not the first failed hub's error " +
                              std::to_string(firstFailure));
    }
  }

 private:
  std::vector<bool> aimed_;
  std::vector<GangHub> views_;
  uint32_t gangCode_ = 0;
  uint32_t resultCode_ = 0;
};

// The continuous line station (Parallel Update=2) on the same hubs, each hub under test the
// board in a slot of its own. The campaign is the operator: each time a slot shows its verdict,
// the board is looked at (does it hold and run the new image?), taken out, and another board
// with the same old firmware or blank flash is put in, until every slot has ended its units.
// A fault that stays (`always`) makes one slot fail every unit while the others go on; a hub
// that drops off the bus is a board pulled in the middle of its update.
class LineStationOperation final : public HubRowOperation {
 public:
  explicit LineStationOperation(uint32_t slots) : HubRowOperation(slots) {}
  std::string Name() const override { return "line station, " + std::to_string(hubs_) + " slots"; }
  uint32_t Cost() const override { return hubs_ * kUnitsPerSlot; }
  void Aim(const std::vector<Fault>& faults) override {
    aimed_.assign(hubs_, false);
    const std::vector<int> numbers = TargetHubs(hubs_);
    for (const Fault& f : faults) {
      const auto at = std::find(numbers.begin(), numbers.end(), f.hub);
      if (at != numbers.end()) aimed_[static_cast<size_t>(at - numbers.begin())] = true;
    }
  }
  int RunDevice() override;
  void Check(const std::vector<Media>& before, const std::vector<Media>& after,
             const std::vector<HubSnapshot>& hubs, bool succeeded, Findings* found) const override;

 private:
  static constexpr uint32_t kUnitsPerSlot = 2;
  // How long, in real time, a slot that updates nothing is given to see a board come. Every
  // slot's watch counts on the one virtual clock, so that clock runs far ahead while slots are
  // idle and cannot measure this; a real 300 ms are thousands of looks.
  static constexpr auto kGrace = std::chrono::milliseconds(300);
  // How long, in real time, the operator waits for a slot to show its socket empty once its
  // board is out. A slot sees a swap only by finding the socket empty, so the next board goes in
  // only then, whatever the load of the machine; a slot that is still not empty after this long
  // has stopped watching, which is a fault of the station.
  static constexpr auto kSeeGone = std::chrono::seconds(20);

  // Shown PASS: updated, or running the file already.
  static bool Passed(SlotPhase phase) {
    return phase == SlotPhase::kPassed || phase == SlotPhase::kAlreadyCurrent;
  }

  struct Unit {
    size_t slot = 0;
    SlotPhase phase = SlotPhase::kEmpty;
    uint32_t code = 0;
    bool runsNew = false;  // at its verdict
  };

  // The production record's lines appended since `from` (a byte offset).
  static std::vector<std::string> RecordLinesFrom(std::streamoff from);
  static std::streamoff RecordSize();

  std::vector<bool> aimed_;
  std::vector<Unit> units_;
  std::vector<uint32_t> ended_;        // per slot: units ended, the stopped ones too
  std::vector<uint32_t> failedLines_;  // per slot: record lines of failures, not stops
  std::vector<UnitFailure> failures_;  // as the station tells them, stopped units too
  std::vector<size_t> unseenSwaps_;    // slots that never showed their board taken out
  uint32_t stationCode_ = 0;
  uint32_t resultCode_ = 0;
};

std::streamoff LineStationOperation::RecordSize() {
  std::ifstream in(GetModuleDir() + "Ambrevo-results.csv", std::ios::binary | std::ios::ate);
  return in ? static_cast<std::streamoff>(in.tellg()) : 0;
}

std::vector<std::string> LineStationOperation::RecordLinesFrom(std::streamoff from) {
  std::ifstream in(GetModuleDir() + "Ambrevo-results.csv", std::ios::binary);
  std::vector<std::string> lines;
  if (!in) return lines;
  in.seekg(from);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

int LineStationOperation::RunDevice() {
  device_.m_firmwareImage = new_;
  device_.m_nFirmwareBlock = kNoBlock;
  device_.CheckImage(device_.m_firmwareImage.data(),
                     static_cast<uint32_t>(device_.m_firmwareImage.size()));
  const std::vector<int> numbers = TargetHubs(hubs_);
  std::vector<std::string> locations;
  // A SuperSpeed bench hub N sits at bus 2, port N+1.
  for (int n : numbers) locations.push_back("2-" + std::to_string(n + 1));
  units_.clear();
  unseenSwaps_.clear();
  ended_.assign(hubs_, 0);
  failedLines_.assign(hubs_, 0);
  const std::streamoff recordFrom = RecordSize();

  LineStation station(device_, locations);
  std::mutex mutex;
  std::condition_variable told;
  struct Verdict {
    size_t slot;
    StationSlot view;
    bool runsNew;  // what the board held and ran as the verdict was shown
  };
  std::deque<Verdict> verdicts;                             // under mutex
  std::vector<SlotPhase> phases(hubs_, SlotPhase::kEmpty);  // under mutex
  std::vector<uint64_t> seen(hubs_, 0);  // each written by its slot's thread only
  // The board as its slot shows its verdict, on the slot's own thread: the slot does nothing
  // with it until the observer returns, whereas the operator may come to it later, after the
  // station has started another unit there (a board back from a power cut at a new
  // enumeration is one).
  auto runsNewNow = [&](size_t slot) {
    std::vector<HubSnapshot> hubs;
    return bench_->Snapshots(&hubs) &&
           RunsImage(bench_->Read()[slot].flash, hubs[slot], new_, kNewVersion);
  };
  RunObserverFunctions observer;
  observer.onSlot = [&](size_t slot, const StationSlot& view) {
    const bool verdict = view.phase == SlotPhase::kPassed || view.phase == SlotPhase::kFailed ||
                         view.phase == SlotPhase::kAlreadyCurrent ||
                         view.phase == SlotPhase::kStopped;
    const bool fresh = verdict && view.units != seen[slot];
    const bool runsNew = fresh && runsNewNow(slot);
    std::lock_guard<std::mutex> lock(mutex);
    phases[slot] = view.phase;
    if (fresh) {
      seen[slot] = view.units;
      verdicts.push_back({slot, view, runsNew});
    }
    told.notify_all();
  };
  station.SetObserver(&observer);
  std::thread runner([&] { station.Run(0); });

  // A unit's verdict, with what its board holds and runs, before it is taken out.
  auto noteUnit = [&](const Verdict& told) {
    Unit unit;
    unit.slot = told.slot;
    unit.phase = told.view.phase;
    unit.code = told.view.hub.errorCode;
    unit.runsNew = told.runsNew;
    units_.push_back(unit);
    ++ended_[told.slot];
  };
  qshub::emu::Bench hands(bench_->dir());
  auto slotsDone = [&](bool unaimedOnly) {
    for (uint32_t i = 0; i < hubs_; ++i) {
      if ((!unaimedOnly || !aimed_[i]) && ended_[i] < kUnitsPerSlot) return false;
    }
    return true;
  };
  // Real time bounds a station that would hang. Once the slots no fault aimed at are done, a
  // slot that updates nothing for kGrace is not going to: its board is not seen.
  const auto realDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  auto idleSince = std::chrono::steady_clock::now();
  std::unique_lock<std::mutex> lock(mutex);
  while (!slotsDone(false) && std::chrono::steady_clock::now() < realDeadline) {
    const auto now = std::chrono::steady_clock::now();
    if (std::find(phases.begin(), phases.end(), SlotPhase::kUpdating) != phases.end() ||
        !verdicts.empty()) {
      idleSince = now;
    } else if (slotsDone(true) && now - idleSince > kGrace) {
      break;
    }
    if (verdicts.empty()) {
      told.wait_for(lock, std::chrono::milliseconds(2));
      continue;
    }
    const Verdict verdict = verdicts.front();
    const size_t slot = verdict.slot;
    verdicts.pop_front();
    lock.unlock();
    noteUnit(verdict);
    if (ended_[slot] < kUnitsPerSlot) {
      // The board out; once its slot has seen it go, the next one in.
      std::string error;
      hands.Plug(numbers[slot], false, &error);
      lock.lock();
      const bool seen =
          told.wait_for(lock, kSeeGone, [&] { return phases[slot] == SlotPhase::kEmpty; });
      if (!seen) {
        unseenSwaps_.push_back(slot);
        break;
      }
      lock.unlock();
      hands.LoadMedium(numbers[slot], qshub::emu::MediumKind::kFlash, old_[slot], 0, &error);
      hands.Plug(numbers[slot], true, &error);
    }
    lock.lock();
  }
  lock.unlock();
  station.RequestStop();
  runner.join();
  // The verdicts the operator had not come to, and those of units the stop ended: their boards
  // are still in.
  for (const Verdict& verdict : verdicts) noteUnit(verdict);
  failures_ = station.Summary().failures;
  stationCode_ = station.ResultCode();
  resultCode_ = g_dwErrorCode;
  for (const std::string& line : RecordLinesFrom(recordFrom)) {
    // Command is the second field, the result code the eleventh; the fields before the
    // result text hold no comma.
    std::vector<std::string> fields;
    size_t at = 0;
    while (fields.size() < 11) {
      const size_t comma = line.find(',', at);
      if (comma == std::string::npos) break;
      fields.push_back(line.substr(at, comma - at));
      at = comma + 1;
    }
    if (fields.size() < 11 || fields[1].rfind("dialog slot ", 0) != 0) continue;
    const size_t slot = static_cast<size_t>(std::atoi(fields[1].c_str() + 12)) - 1;
    const bool stop = line.find(",Stopped by the operator", at) != std::string::npos;
    if (slot < hubs_ && std::atoi(fields[10].c_str()) != 0 && !stop) ++failedLines_[slot];
  }
  // As the station's own result: a slot whose board it never saw claims nothing.
  return failures_.empty() ? 1 : 0;
}

void LineStationOperation::Check(const std::vector<Media>&, const std::vector<Media>& after,
                                 const std::vector<HubSnapshot>&, bool succeeded,
                                 Findings* found) const {
  const std::vector<int> numbers = TargetHubs(hubs_);
  for (size_t slot : unseenSwaps_) {
    found->broken.push_back("slot " + std::to_string(slot + 1) + " did not show its socket empty " +
                            std::to_string(kSeeGone.count()) + " s after its board was taken out");
  }
  std::vector<uint32_t> failed(hubs_, 0), passed(hubs_, 0);
  for (const Unit& unit : units_) {
    const std::string slot = "slot " + std::to_string(unit.slot + 1);
    if (Passed(unit.phase) && !unit.runsNew) {
      found->broken.push_back(slot + " reported a unit PASS that does not run the new image");
    }
    if (unit.phase == SlotPhase::kFailed) {
      ++failed[unit.slot];
      if (unit.code == 0) found->broken.push_back(slot + " failed a unit without an error");
    }
    if (Passed(unit.phase)) ++passed[unit.slot];
  }
  for (uint32_t i = 0; i < hubs_; ++i) {
    const std::string slot = "slot " + std::to_string(i + 1);
    CheckTagOverImage(i, after[i], slot, found);
    if (failedLines_[i] < failed[i]) {
      found->broken.push_back(slot + ": " + std::to_string(failed[i]) + " units failed, " +
                              std::to_string(failedLines_[i]) + " record lines with an error");
    }
    // No slot waits for another, and a fault at one never spoils another.
    if (!aimed_[i] && passed[i] != kUnitsPerSlot) {
      found->broken.push_back(slot + ", which no fault aimed at, passed " +
                              std::to_string(passed[i]) + " of its " +
                              std::to_string(kUnitsPerSlot) + " units");
    }
  }
  uint32_t failures = 0;
  for (uint32_t n : failed) failures += n;
  const size_t told = static_cast<size_t>(std::count_if(
      failures_.begin(), failures_.end(), [](const UnitFailure& f) { return !f.stopped; }));
  if (failures != told) {
    found->broken.push_back(std::to_string(failures) + " units shown failed, the station counts " +
                            std::to_string(told));
  }
  const uint32_t first = failures_.empty() ? 0 : failures_.front().code;
  if (stationCode_ != first || resultCode_ != first) {
    found->broken.push_back("the result code " + std::to_string(resultCode_) +
                            " is not the first failed unit's error " + std::to_string(first));
  }
  if (succeeded && failures != 0) found->broken.push_back("success, but a unit failed");
}

}  // namespace

std::vector<std::unique_ptr<Operation>> AllOperations() {
  using Usb = EepromOperation<CEepromInfo_USB>;
  using Pcie = EepromOperation<CEepromInfo_PCIE>;
  std::vector<std::unique_ptr<Operation>> all;
  all.push_back(std::make_unique<FlashUpdate>(EarlyPair::kNone));
  all.push_back(std::make_unique<Usb>("EEPROM write, reset", Usb::Kind::kWrite, BUS_USB, true));
  all.push_back(
      std::make_unique<Pcie>("EEPROM write, no reset", Pcie::Kind::kWrite, BUS_PCIE, false));
  all.push_back(std::make_unique<Usb>("EEPROM erase, reset", Usb::Kind::kErase, BUS_USB, true));
  all.push_back(
      std::make_unique<Usb>("EEPROM erase, no reset", Usb::Kind::kEraseNoReset, BUS_USB, false));
  all.push_back(std::make_unique<EfuseBurn>());
  all.push_back(std::make_unique<ScalerUpdate>(false));
  all.push_back(std::make_unique<ScalerUpdate>(true));
  // Last, so that the seeds of the operations before it stay as they were.
  all.push_back(std::make_unique<FlashUpdate>(EarlyPair::kInNewImage));
  all.push_back(std::make_unique<FlashUpdate>(EarlyPair::kInOldImage));
  all.push_back(std::make_unique<MultiHubUpdate>(2));
  all.push_back(std::make_unique<MultiHubUpdate>(3));
  for (uint32_t hubs : {2u, 4u, 8u}) all.push_back(std::make_unique<GangUpdateOperation>(hubs));
  all.push_back(std::make_unique<LineStationOperation>(4));
  return all;
}

}  // namespace campaign
