// The image check of the EFUSE devices: which buffers are valid and where an
// image's EFUSE bytes lie; and the USB device's transfers against an emulated
// hub that refuses some of them, in virtual time.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/ic_type_ini.h"
#include "devices/efuse_devices.h"
#include "res/strings.h"
#include "tests/support/bench_rig.h"

namespace {

using Bytes = std::vector<uint8_t>;
using qshub::emu::MediumKind;
using testing_support::BenchRig;
using testing_support::RecordingWindow;
using testing_support::TempFolder;
using testing_support::VirtualClock;
using testing_support::ZeroImageWithTag;

class EfuseImageCheck : public ::testing::Test {
 protected:
  // The global points at a member of this fixture, so it must be cleared before the fixture is
  // destroyed.
  void TearDown() override { g_pIcTypeIni = nullptr; }

  // Loads the image as the firmware image and checks it.
  int CheckFirmware(const Bytes& image) {
    device_.SetFirmwareImage(image);
    // A value no check would give, so that a passing test proves CheckImage wrote the block
    // itself, including the kNoBlock cases.
    device_.m_nFirmwareBlock = 1234;
    // The device's own buffer has to be passed, not the argument: CheckImage compares the address
    // to decide whether it sets the firmware block or the data block.
    return device_.CheckImage(device_.m_firmwareImage.data(),
                              static_cast<uint32_t>(device_.m_firmwareImage.size()));
  }
  int CheckData(const Bytes& image) {
    device_.m_dataImage = image;
    device_.m_nDataBlock = 1234;
    return device_.CheckImage(device_.m_dataImage.data(),
                              static_cast<uint32_t>(device_.m_dataImage.size()));
  }
  // A profile file was found and says "PreOffset".
  void UseProfile(int preOffset) {
    profile_.LoadFromBytes("[Vendor Info M1]\r\nPreOffset=" + std::to_string(preOffset) + "\r\n");
    profile_.iniFiles = {"efuse.ini"};
    g_pIcTypeIni = &profile_;
  }

  CIcTypeIni profile_{"/nonexistent/"};
  CEfuseInfo_USB device_;
};

// A data image is valid at 40 or 80 bytes and a firmware image at 40, both without a block. Other
// lengths need 0x55 0xAA, in either order, at a multiple of 256: the tag at 256 is found and the
// one at 200 is not. An offset of -1 gives an image without a tag.
TEST_F(EfuseImageCheck, ImagesWithoutProfile) {
  struct Case {
    const char* name;
    Bytes image;
    bool firmware;
    int valid;
    int32_t block;
  };
  const Case cases[] = {
      {"40-byte data image", Bytes(40, 0), false, 1, kNoBlock},
      {"80-byte data image", Bytes(80, 0), false, 1, kNoBlock},
      {"40-byte firmware image", Bytes(40, 0), true, 1, kNoBlock},
      // Shorter than one 256-byte block: no tag can be found.
      {"80-byte firmware image", Bytes(80, 0), true, 0, kNoBlock},
      {"data image of 41 bytes", Bytes(41, 0), false, 0, kNoBlock},
      {"512 bytes, 0x55 0xAA at 256", ZeroImageWithTag(512, 256), true, 1, 256},
      {"512 bytes, 0xAA 0x55 at 0", ZeroImageWithTag(512, 0, 0xAA, 0x55), false, 1, 0},
      {"512 bytes, flash-only pair", ZeroImageWithTag(512, 256, 0x3C, 0xC3), true, 0, kNoBlock},
      {"tag off the 256-byte grid", ZeroImageWithTag(512, 200), true, 0, kNoBlock},
      {"no tag", ZeroImageWithTag(1024, -1), false, 0, kNoBlock},
  };
  for (const Case& c : cases) {
    if (c.firmware) {
      EXPECT_EQ(CheckFirmware(c.image), c.valid) << c.name;
      EXPECT_EQ(device_.m_nFirmwareBlock, c.block) << c.name;
    } else {
      EXPECT_EQ(CheckData(c.image), c.valid) << c.name;
      EXPECT_EQ(device_.m_nDataBlock, c.block) << c.name;
    }
  }
}

// The two tag bytes at 256 are skipped, which gives 258. A PreOffset of 3 leads to the same block
// as 0, so that setting has no part in the result.
TEST_F(EfuseImageCheck, WithAProfileTheBlockStartsAfterTheTag) {
  for (int preOffset : {0, 3}) {
    UseProfile(preOffset);
    Bytes image = ZeroImageWithTag(512, 256);
    EXPECT_EQ(CheckFirmware(image), 1) << preOffset;
    EXPECT_EQ(device_.m_nFirmwareBlock, 258) << preOffset;
    EXPECT_EQ(CheckData(image), 1) << preOffset;
    EXPECT_EQ(device_.m_nDataBlock, 258) << preOffset;
  }
}

// A buffer that is neither of the device's images is accepted at a length of 7, which neither of
// them would pass without a tag. Both blocks keep the values set before the call.
TEST_F(EfuseImageCheck, AnyOtherBufferIsValidAndChangesNoBlock) {
  const Bytes other(7, 0);
  device_.m_nDataBlock = 5;
  device_.m_nFirmwareBlock = 6;
  EXPECT_EQ(device_.CheckImage(other.data(), 7), 1);
  EXPECT_EQ(device_.m_nDataBlock, 5);
  EXPECT_EQ(device_.m_nFirmwareBlock, 6);
}

TEST(EfusePcieImageCheck, OnlyEightBytesAreValid) {
  CEfuseInfo_PCIE device;
  // As long as the largest length asked below, so no case claims more bytes than the buffer has.
  const Bytes image(80, 0);
  for (uint32_t length : {0u, 7u, 8u, 9u, 40u, 80u}) {
    EXPECT_EQ(device.CheckImage(image.data(), length), length == 8 ? 1 : 0) << length;
  }
}

Bytes Pattern(uint8_t seed) {
  Bytes bytes(efuse::kSize);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7);
  return bytes;
}

// The USB device bound to the built library over a bench of `hubs` hubs with
// unburnt EFUSEs, without a profile.
class EfuseBenchRig {
 public:
  // The bench, clock and window exist before this body runs, since members are built first in
  // their declared order. The error code is cleared so that a test sees only its own errors.
  explicit EfuseBenchRig(int hubs = 1) : bench(hubs) {
    g_dwErrorCode = 0;
    testing_support::BindBuiltLibrary(device);
  }
  ~EfuseBenchRig() {
    // The hub is closed while the library it was opened through is still loaded.
    device.CloseHub();
    device.UnloadHubLibrary();
    g_dwErrorCode = 0;
  }
  Bytes Efuse() { return bench.Dump(0, MediumKind::kEfuse); }
  // What is left of a `Fail.<op>` count on the hub.
  uint32_t FailuresLeft(const std::string& op, int hub = 0) {
    return bench.Snapshot(hub).config.faults.fail[op].n;
  }
  // The burn as the console runs it, from a file in a temporary folder.
  int WriteBin(const Bytes& file) {
    folder.WriteBytes("efuse.bin", file);
    return device.Silence_WriteBin(folder / "efuse.bin");
  }

  BenchRig bench;
  VirtualClock clock;
  RecordingWindow window;
  TempFolder folder;
  // Declared last and therefore destroyed first, while the bench, clock and window are still
  // there.
  CEfuseInfo_USB device;
};

// The burn cannot be taken back, so the new content stays although the call returns 0. Progress
// ends at 80, which comes after the write, and 100 is held back until the reset worked.
TEST(EfuseUsbBench, FailedResetAfterTheBurnIsReportedAndTheBurnStays) {
  EfuseBenchRig rig;
  rig.bench.Set(0, "Fail.ResetCode", "always");
  const Bytes image = Pattern(0x42);
  EXPECT_EQ(rig.WriteBin(image), 0);
  EXPECT_EQ(g_dwErrorCode, msg::kResetDeviceFail);
  EXPECT_EQ(rig.Efuse(), image);
  EXPECT_EQ(rig.window.Progress(), (std::vector<uint32_t>{20, 30, 40, 80}));
  EXPECT_TRUE(rig.window.Successes().empty());
  // Three refused resets, each followed by the retry wait.
  EXPECT_EQ(rig.clock.Sleeps(), (std::vector<uint32_t>{128, 128, 128}));
  // A refused reset does not count, so the hub reports none.
  EXPECT_EQ(rig.bench.Snapshot().state.resets, 0u);
}

// A step gets three attempts, and each failed one is followed by a wait, the last one too. Two
// failures therefore give two waits and a success on the third attempt; three failures give three
// waits and the step's own error. A read fault can stop the burn because the current content is
// read before anything is written.
TEST(EfuseUsbBench, TransferFailuresAreRetriedThreeTimesWith128MsWaits) {
  struct Case {
    const char* name;
    const char* op;
    const char* failures;
    int result;
    uint32_t error;
    std::vector<uint32_t> retryWaits;
  };
  const Case cases[] = {
      {"read fails twice", "ReadEfuse", "2", 1, 0, {128, 128}},
      {"read fails three times", "ReadEfuse", "3", 0, msg::kReadEfuseFail, {128, 128, 128}},
      {"write fails twice", "WriteEfuse", "2", 1, 0, {128, 128}},
      {"write fails three times", "WriteEfuse", "3", 0, msg::kUpdateEfuseDataFail, {128, 128, 128}},
  };
  for (const Case& c : cases) {
    EfuseBenchRig rig;
    rig.bench.Set(0, std::string("Fail.") + c.op, c.failures);
    rig.device.SetFirmwareImage(Pattern(0x40));
    ASSERT_TRUE(rig.device.OpenAnyHub()) << c.name;
    // Waits made while opening the hub are cut off here, so only those of the transfer are
    // compared.
    const size_t before = rig.clock.Sleeps().size();
    EXPECT_EQ(rig.device.WriteEfuseFromFirmware(), c.result) << c.name;
    rig.device.CloseHub();
    const std::vector<uint32_t> all = rig.clock.Sleeps();
    EXPECT_EQ(std::vector<uint32_t>(all.begin() + before, all.end()), c.retryWaits) << c.name;
    EXPECT_EQ(g_dwErrorCode, c.error) << c.name;
    // Checks both directions: the pattern is in the EFUSE after a success and is not there after a
    // failure.
    EXPECT_EQ(rig.Efuse() == Pattern(0x40), c.result == 1) << c.name;
    // Nothing is left of the count, so each armed failure was met by an attempt.
    EXPECT_EQ(rig.FailuresLeft(c.op), 0u) << c.name;
  }
}

TEST(EfuseUsbBench, DumpsWriteTheImageOnlyAfterASuccessfulRead) {
  EfuseBenchRig rig;
  rig.bench.Load(0, MediumKind::kEfuse, Pattern(0x9A));
  // The folders "new/sub" do not exist yet, so writing the dump has to create them.
  ASSERT_EQ(rig.device.Silence_ReadBin(rig.folder / "new/sub/efuse.bin"), 1);
  EXPECT_EQ(rig.folder.ReadBytes("new/sub/efuse.bin"), Pattern(0x9A));
  ASSERT_EQ(rig.device.Silence_ReadTxt(rig.folder / "efuse.txt"), 1);
  const std::string text = rig.folder.ReadText("efuse.txt");
  EXPECT_EQ(text.size(), 124u);
  // The dump lists the bytes as two hex digits and a space; the second is 0x9A + 7 = 0xA1.
  EXPECT_EQ(text.substr(0, 6), "9A A1 ");

  // Three failures use up all attempts of one read. The dump file must then be absent, not empty
  // or half written.
  rig.bench.Set(0, "Fail.ReadEfuse", "3");
  EXPECT_EQ(rig.device.Silence_ReadBin(rig.folder / "failed.bin"), 0);
  EXPECT_FALSE(rig.folder.Exists("failed.bin"));
  EXPECT_EQ(g_dwErrorCode, msg::kReadEfuseFail);
}

// With two hubs the rule against more than one stops the read, and with the single hub unplugged
// nothing is found to open. Both end with their own error before any EFUSE access.
TEST(EfuseUsbBench, OneHubRuleAndMissingHubStopBeforeAnyTransfer) {
  struct Case {
    int hubs;
    int plugged;
    uint32_t error;
  };
  for (const Case& c : {Case{2, 2, msg::kMoreThanOneDevice}, Case{1, 0, msg::kDetectDeviceFail}}) {
    EfuseBenchRig rig(c.hubs);
    // A failure armed on every hub that is still armed afterwards: no EFUSE read reached it.
    for (int hub = 0; hub < c.hubs; ++hub) {
      rig.bench.Set(hub, "Fail.ReadEfuse", "1");
      // Hubs numbered from `plugged` up are taken off the bench: in the case {1, 0} that is hub 0,
      // in {2, 2} none.
      if (hub >= c.plugged) rig.bench.Set(hub, "Present", "0");
    }
    EXPECT_EQ(rig.device.Read(), 0) << c.hubs;
    EXPECT_EQ(g_dwErrorCode, c.error) << c.hubs;
    for (int hub = 0; hub < c.hubs; ++hub) {
      EXPECT_EQ(rig.FailuresLeft("ReadEfuse", hub), 1u) << c.hubs << " hubs, hub " << hub;
    }
  }
}

}  // namespace
