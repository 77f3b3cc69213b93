// The flash update and read flows against an emulated hub, in virtual time:
// what reaches the flash and in which order, the retries and mandated waits,
// the progress shares, each failure with the flash state it leaves, and the
// stop request.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "flows/medium_flow.h"
#include "res/strings.h"
#include "tests/support/bench_rig.h"
#include "tests/support/byte_compare.h"
#include "tests/support/tag_pair_cases.h"

using testing_support::BenchRig;
using testing_support::FirmwareImage;
using testing_support::NeverGoesBack;
using testing_support::ProfileScope;
using testing_support::RecordingWindow;
using testing_support::VirtualClock;

namespace {

constexpr uint32_t kCodeSize = 0x10000;  // the bench's default code area
constexpr uint32_t kTagOffset = kCodeSize - 256;

std::string Profile(const std::string& vendorExtra = "") {
  return "[Ambrevo Config]\nProject Type=FLASH\nBus Type=USB\nWait Time=7\n"
         "[Vendor Info M1]\nFlash BlockSize=4096\nFlash CodeSize=0x10000\n" +
         vendorExtra;
}

bool HasValidTag(const std::vector<uint8_t>& flash) {
  return FindTagBlock(flash.data(), std::min<uint32_t>(kCodeSize, flash.size()), true) != -1;
}

std::vector<uint8_t> Head(const std::vector<uint8_t>& bytes, size_t n) {
  return std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<long>(n));
}

class FlashFlowTest : public ::testing::Test {
 protected:
  explicit FlashFlowTest(const std::string& profile = Profile()) : profile_(profile) {}

  void SetUp() override {
    g_dwErrorCode = 0;
    testing_support::BindBuiltLibrary(flow);
  }
  void TearDown() override {
    flow.CloseHub();
    flow.UnloadHubLibrary();
  }
  void OpenForUpdate() { ASSERT_TRUE(flow.OpenHubForUpdate()); }

  BenchRig bench;
  VirtualClock clock;
  ProfileScope profile_;
  RecordingWindow window;
  CMpFlow2 flow;
};

}  // namespace

TEST_F(FlashFlowTest, WritesTheImageWithItsTagLastAndTheHubRunsIt) {
  const std::vector<uint8_t> image = FirmwareImage(kCodeSize, 0x0234, kTagOffset);
  const std::vector<uint8_t> before = image;
  std::vector<uint8_t> flashBeforeTag;
  window.onPost = [&](uint32_t message, uintptr_t value) {
    if (message == WM_HUB_PROGRESS && value == 90) flashBeforeTag = bench.Flash();
  };
  OpenForUpdate();

  ASSERT_EQ(flow.UpdateFlashCode(image.data(), kCodeSize), 1);

  EXPECT_SAME_BYTES(image, before);
  EXPECT_SAME_BYTES(Head(bench.Flash(), kCodeSize), image);
  ASSERT_EQ(flashBeforeTag.size(), bench.Flash().size());
  EXPECT_EQ(flashBeforeTag[kTagOffset], 0xFF);
  EXPECT_EQ(flashBeforeTag[kTagOffset + 1], 0xFF);
  EXPECT_FALSE(HasValidTag(flashBeforeTag));
  const auto hub = bench.Snapshot();
  EXPECT_EQ(hub.state.firmware, 1);
  EXPECT_EQ(hub.state.fw_version, 0x0234);
  // The old flash read for its tags in one piece, 16 block writes, 16 block
  // reads, the tag cleared and written, the erase.
  EXPECT_EQ(clock.SleepsOf(128), 1u + 16u + 16u + 2u + 1u);
  const std::vector<uint32_t> progress = window.Progress();
  ASSERT_GE(progress.size(), 4u);
  EXPECT_EQ(progress[0], 10u);
  EXPECT_EQ(progress[1], 20u);
  EXPECT_TRUE(std::find(progress.begin(), progress.end(), 55u) != progress.end());
  EXPECT_EQ(progress.back(), 90u);
  EXPECT_TRUE(NeverGoesBack(progress));
  EXPECT_TRUE(window.Errors().empty());
}

TEST_F(FlashFlowTest, ImageWithoutTagIsWrittenWholeWithoutTagWrites) {
  const std::vector<uint8_t> image = FirmwareImage(kCodeSize, 0x0234, -1);
  OpenForUpdate();
  ASSERT_EQ(flow.UpdateFlashCode(image.data(), kCodeSize), 1);
  EXPECT_SAME_BYTES(Head(bench.Flash(), kCodeSize), image);
  // The old flash read for its tags and the old tag cleared all the same.
  EXPECT_EQ(clock.SleepsOf(128), 1u + 16u + 16u + 1u + 1u);
  // Without a tag the hub's boot code stays in ROM code after the reset.
  EXPECT_EQ(bench.Snapshot().state.firmware, 0);
}

TEST_F(FlashFlowTest, LengthNotAMultipleOfTheBlockEndsWithAShorterTransfer) {
  const std::vector<uint8_t> image = FirmwareImage(10000, 0x0234, -1);
  OpenForUpdate();
  ASSERT_EQ(flow.UpdateFlashCode(image.data(), 10000), 1);
  EXPECT_SAME_BYTES(Head(bench.Flash(), 10000), image);
  // Three chunks each way: 4096, 4096 and 1808 bytes.
  EXPECT_EQ(window.Progress(), (std::vector<uint32_t>{10, 20, 34, 48, 55, 69, 83, 90}));
}

TEST_F(FlashFlowTest, RetriedTransfersStillSucceed) {
  bench.Set(0, "Fail.WriteFlash2", "2");
  bench.Set(0, "Fail.ReadFlash2", "2");
  const std::vector<uint8_t> image = FirmwareImage(kCodeSize, 0x0234, kTagOffset);
  OpenForUpdate();
  ASSERT_EQ(flow.UpdateFlashCode(image.data(), kCodeSize), 1);
  EXPECT_SAME_BYTES(Head(bench.Flash(), kCodeSize), image);
  // Every attempt waits, failed or not.
  EXPECT_EQ(clock.SleepsOf(128), 1u + 35u + 4u);
}

struct FaultCase {
  const char* name;
  const char* key;
  const char* value;
  uint32_t error;
  bool tagExpected;  // a valid tag after the failure
};

class FlashFlowFaultTest : public FlashFlowTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(FlashFlowFaultTest, ReportsOneErrorAndLeavesNoValidTagBeforeTheTagWrite) {
  const FaultCase& c = GetParam();
  const std::vector<uint8_t> image = FirmwareImage(kCodeSize, 0x0234, kTagOffset);
  const std::vector<uint8_t> before = image;
  OpenForUpdate();
  bench.Set(0, c.key, c.value);

  EXPECT_EQ(flow.UpdateFlashCode(image.data(), kCodeSize), 0);

  EXPECT_EQ(window.Errors(), std::vector<uint32_t>{c.error});
  EXPECT_EQ(g_dwErrorCode, c.error);
  EXPECT_EQ(HasValidTag(bench.Flash()), c.tagExpected);
  EXPECT_SAME_BYTES(image, before);
  EXPECT_TRUE(NeverGoesBack(window.Progress()));
}

INSTANTIATE_TEST_SUITE_P(
    Faults, FlashFlowFaultTest,
    ::testing::Values(
        FaultCase{"Erase", "Fail.EraseFlash2", "3", msg::kEraseFlashFail, false},
        // The tag clearing goes through; the first block fails.
        FaultCase{"Write", "Fail.WriteFlash2", "3 after 1", msg::kUpdateFlashDataFail, false},
        // The old tag cannot be cleared: nothing is erased, the old
        // firmware stays whole and keeps its tag.
        FaultCase{"TagNotCleared", "Fail.WriteFlash2", "3", msg::kUpdateFlashDataFail, true},
        // The old flash is read for its tags before the erase.
        FaultCase{"TagsNotRead", "Fail.ReadFlash2", "3", msg::kReadFlashFail, true},
        FaultCase{"ReadBack", "Fail.ReadFlash2", "3 after 16", msg::kReadFlashFail, false},
        FaultCase{"Compare", "Corrupt.ReadFlash2", "1 after 16", msg::kCompareDataFail, false},
        FaultCase{"Reset", "Fail.ResetCode", "3", msg::kResetDeviceFail, true},
        FaultCase{"HubNeverReturns", "NoReturn", "1", msg::kResetDeviceFail, true}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return info.param.name; });

TEST_F(FlashFlowTest, FailedTagWriteLeavesTheImageWithoutItsTag) {
  const std::vector<uint8_t> image = FirmwareImage(kCodeSize, 0x0234, kTagOffset);
  window.onPost = [&](uint32_t message, uintptr_t value) {
    if (message == WM_HUB_PROGRESS && value == 90) bench.Set(0, "Fail.WriteFlash2", "always");
  };
  OpenForUpdate();
  EXPECT_EQ(flow.UpdateFlashCode(image.data(), kCodeSize), 0);
  EXPECT_EQ(window.Errors(), std::vector<uint32_t>{msg::kWriteTagFail});
  std::vector<uint8_t> expected = image;
  expected[kTagOffset] = 0xFF;
  expected[kTagOffset + 1] = 0xFF;
  EXPECT_SAME_BYTES(Head(bench.Flash(), kCodeSize), expected);
}

// --- An image with a second tag pair at an earlier 256-byte step ---------------
//
// The hub boots from the first pair it meets searching back from the end, so
// such a pair must stay out of the flash until the whole image is verified.

namespace {

constexpr uint32_t kEarlyPair = 0x8000;  // in the ninth 4 KiB block

std::vector<uint8_t> ImageWithEarlyPair() {
  std::vector<uint8_t> image = FirmwareImage(kCodeSize, 0x0234, kTagOffset);
  image[kEarlyPair] = 0x3C;
  image[kEarlyPair + 1] = 0xC3;
  return image;
}

}  // namespace

TEST_F(FlashFlowTest, EarlyTagPairIsHeldBackWithTheTagAndWrittenBeforeIt) {
  const std::vector<uint8_t> image = ImageWithEarlyPair();
  std::vector<uint8_t> flashVerified;
  window.onPost = [&](uint32_t message, uintptr_t value) {
    if (message != WM_HUB_PROGRESS || value != 90) return;
    flashVerified = bench.Flash();
    // The first tag write passes, the second fails.
    bench.Set(0, "Fail.WriteFlash2", "always after 1");
  };
  OpenForUpdate();

  EXPECT_EQ(flow.UpdateFlashCode(image.data(), kCodeSize), 0);

  EXPECT_EQ(window.Errors(), std::vector<uint32_t>{msg::kWriteTagFail});
  ASSERT_GT(flashVerified.size(), kTagOffset + 1);
  EXPECT_FALSE(HasValidTag(flashVerified));
  std::vector<uint8_t> expected = image;
  for (uint32_t at : {kEarlyPair, kTagOffset}) expected[at] = expected[at + 1] = 0xFF;
  EXPECT_SAME_BYTES(Head(flashVerified, kCodeSize), expected);
  // Lowest first, the real tag last.
  expected[kEarlyPair] = 0x3C;
  expected[kEarlyPair + 1] = 0xC3;
  EXPECT_SAME_BYTES(Head(bench.Flash(), kCodeSize), expected);
}

struct EarlyPairFault {
  const char* name;
  const char* key;
  const char* value;  // strikes once the block holding the early pair is written
  // A failed call leaves the hub up and the fault in place: the power cycle
  // comes later, and the fault must be lifted for the second run. A power cut
  // is a power cycle of its own and lifts itself.
  bool failure;
};

class FlashFlowEarlyPairTest : public FlashFlowTest,
                               public ::testing::WithParamInterface<EarlyPairFault> {};

TEST_P(FlashFlowEarlyPairTest, UpdateCutShortNeverBootsAHalfWrittenImage) {
  const EarlyPairFault& c = GetParam();
  const std::vector<uint8_t> image = ImageWithEarlyPair();
  OpenForUpdate();
  bench.Set(0, c.key, c.value);

  EXPECT_EQ(flow.UpdateFlashCode(image.data(), kCodeSize), 0);
  EXPECT_EQ(window.Errors(), std::vector<uint32_t>{msg::kUpdateFlashDataFail});
  flow.CloseHub();
  if (c.failure) bench.Replug();

  const std::vector<uint8_t> flash = bench.Flash();
  ASSERT_GT(flash.size(), kEarlyPair + 1);
  EXPECT_EQ(flash[kEarlyPair + 4095], image[kEarlyPair + 4095]) << "the pair's block is written";
  EXPECT_FALSE(HasValidTag(flash));
  EXPECT_EQ(bench.Snapshot().state.firmware, 0) << "the hub must stay in its ROM code";

  if (c.failure) bench.Set(0, c.key, "0");
  OpenForUpdate();
  ASSERT_EQ(flow.UpdateFlashCode(image.data(), kCodeSize), 1);
  EXPECT_SAME_BYTES(Head(bench.Flash(), kCodeSize), image);
  const auto hub = bench.Snapshot();
  EXPECT_EQ(hub.state.firmware, 1);
  EXPECT_EQ(hub.state.fw_version, 0x0234);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, FlashFlowEarlyPairTest,
    ::testing::Values(
        // The old tag's clearing, the erase and blocks 0 to 8 go through.
        EarlyPairFault{"PowerCut", "PowerCut", "11 unchanged", false},
        // The old tag's clearing and blocks 0 to 8 go through.
        EarlyPairFault{"FailedWrite", "Fail.WriteFlash2", "always after 10", true}),
    [](const ::testing::TestParamInfo<EarlyPairFault>& info) { return info.param.name; });

// --- Pairs the old firmware holds elsewhere on the hub's boot grid -----------
//
// Left standing, any of them would be booted over a flash that an erase cut
// short left half gone. The erase is made to fail here: the flash then shows
// exactly what the erase would have started from.

namespace {

struct OldFlash {
  const char* name;
  uint32_t tag;    // the old firmware's own tag
  int64_t second;  // another pair of it on the grid, or -1
};

class FlashFlowOldTagsTest : public FlashFlowTest,
                             public ::testing::WithParamInterface<OldFlash> {};

}  // namespace

TEST_P(FlashFlowOldTagsTest, NoOldPairOutlivesTheStartOfTheErase) {
  const OldFlash& c = GetParam();
  std::vector<uint8_t> old = FirmwareImage(kCodeSize, 0x0111, c.tag);
  if (c.second >= 0) {
    old[static_cast<size_t>(c.second)] = 0x3C;
    old[static_cast<size_t>(c.second) + 1] = 0xC3;
  }
  bench.Load(0, qshub::emu::MediumKind::kFlash, old);
  bench.Replug();
  const std::vector<uint8_t> image = FirmwareImage(kCodeSize, 0x0234, kTagOffset);
  OpenForUpdate();
  bench.Set(0, "Fail.EraseFlash2", "always");

  EXPECT_EQ(flow.UpdateFlashCode(image.data(), kCodeSize), 0);
  EXPECT_EQ(window.Errors(), std::vector<uint32_t>{msg::kEraseFlashFail});
  const std::vector<uint8_t> flash = bench.Flash();
  EXPECT_FALSE(HasValidTag(flash));
  // Nothing but the pairs changed.
  std::vector<uint8_t> cleared = old;
  for (int64_t at : {static_cast<int64_t>(c.tag), static_cast<int64_t>(kTagOffset), c.second}) {
    if (at >= 0) cleared[static_cast<size_t>(at)] = cleared[static_cast<size_t>(at) + 1] = 0x00;
  }
  EXPECT_SAME_BYTES(Head(flash, kCodeSize), cleared);

  bench.Set(0, "Fail.EraseFlash2", "0");
  ASSERT_EQ(flow.UpdateFlashCode(image.data(), kCodeSize), 1);
  EXPECT_SAME_BYTES(Head(bench.Flash(), kCodeSize), image);
  EXPECT_EQ(bench.Snapshot().state.fw_version, 0x0234);
}

INSTANTIATE_TEST_SUITE_P(Layouts, FlashFlowOldTagsTest,
                         ::testing::Values(OldFlash{"TagOneStepLower", kTagOffset - 256, -1},
                                           OldFlash{"EarlierPairBelowTheTag", kTagOffset, 0x4000},
                                           OldFlash{"EarlierPairBelowALowerTag", 0x9000, 0x100}),
                         [](const ::testing::TestParamInfo<OldFlash>& info) {
                           return info.param.name;
                         });

// When a pair of the old firmware cannot be cleared, nothing is erased.
TEST_F(FlashFlowTest, OldPairThatCannotBeClearedKeepsTheOldFirmwareWhole) {
  std::vector<uint8_t> old = FirmwareImage(kCodeSize, 0x0111, kTagOffset);
  old[0x4000] = 0x3C;
  old[0x4001] = 0xC3;
  bench.Load(0, qshub::emu::MediumKind::kFlash, old);
  bench.Replug();
  const std::vector<uint8_t> image = FirmwareImage(kCodeSize, 0x0234, kTagOffset);
  OpenForUpdate();
  // The highest pair, the tag, is cleared; the one below it is not.
  bench.Set(0, "Fail.WriteFlash2", "always after 1");

  EXPECT_EQ(flow.UpdateFlashCode(image.data(), kCodeSize), 0);
  EXPECT_EQ(window.Errors(), std::vector<uint32_t>{msg::kUpdateFlashDataFail});
  std::vector<uint8_t> expected = old;
  expected[kTagOffset] = expected[kTagOffset + 1] = 0x00;
  EXPECT_SAME_BYTES(Head(bench.Flash(), kCodeSize), expected);
  flow.CloseHub();
  bench.Replug();
  // The hub boots the earlier pair, over the old firmware it belongs to.
  EXPECT_EQ(bench.Snapshot().state.firmware, 1);
}

TEST_F(FlashFlowTest, NullImageCannotBeStaged) {
  OpenForUpdate();
  EXPECT_EQ(flow.UpdateFlashCode(nullptr, 100), 0);
  EXPECT_EQ(window.Errors(), std::vector<uint32_t>{msg::kMallocDataFail});
}

TEST_F(FlashFlowTest, StopRequestEndsTheUpdateAsAFailedWriteWithoutTag) {
  const std::vector<uint8_t> image = FirmwareImage(kCodeSize, 0x0234, kTagOffset);
  window.onPost = [&](uint32_t message, uintptr_t value) {
    if (message == WM_HUB_PROGRESS && value >= 40) window.stop = true;
  };
  OpenForUpdate();
  EXPECT_EQ(flow.UpdateFlashCode(image.data(), kCodeSize), 0);
  // A cancelled update must never look like a finished one.
  EXPECT_EQ(window.Errors(), std::vector<uint32_t>{msg::kUpdateFlashDataFail});
  EXPECT_LT(window.Progress().back(), 55u);
  EXPECT_FALSE(HasValidTag(bench.Flash()));
}

class FlashFlowPreOffsetTest : public FlashFlowTest {
 protected:
  FlashFlowPreOffsetTest() : FlashFlowTest(Profile("PreOffset=3\n")) {}
};

TEST_F(FlashFlowPreOffsetTest, HoldsBackTheTwoBytesBeforeTheTagPair) {
  const std::vector<uint8_t> image = FirmwareImage(kCodeSize, 0x0234, kTagOffset);
  std::vector<uint8_t> flashBeforeTag;
  window.onPost = [&](uint32_t message, uintptr_t value) {
    if (message == WM_HUB_PROGRESS && value == 90) flashBeforeTag = bench.Flash();
  };
  OpenForUpdate();
  ASSERT_EQ(flow.UpdateFlashCode(image.data(), kCodeSize), 1);
  ASSERT_GT(flashBeforeTag.size(), kTagOffset + 1);
  EXPECT_EQ(flashBeforeTag[kTagOffset - 3], 0xFF);
  EXPECT_EQ(flashBeforeTag[kTagOffset - 2], 0xFF);
  EXPECT_EQ(flashBeforeTag[kTagOffset], 0x55);
  EXPECT_SAME_BYTES(Head(bench.Flash(), kCodeSize), image);
}

struct ResetPatchCase {
  const char* name;
  const char* profileValue;
  uint8_t firmwareAfter;
};

class FlashFlowResetPatchTest : public ::testing::TestWithParam<ResetPatchCase> {};

TEST_P(FlashFlowResetPatchTest, PatchLetsAHubThatNeedsItBoot) {
  BenchRig bench;
  bench.Set(0, "ResetPatch", "1");
  VirtualClock clock;
  ProfileScope profile(Profile(std::string("HUB ResetPatch=") + GetParam().profileValue + "\n"));
  RecordingWindow window;
  CMpFlow2 flow;
  testing_support::BindBuiltLibrary(flow);
  ASSERT_TRUE(flow.OpenHubForUpdate());
  const std::vector<uint8_t> image = FirmwareImage(kCodeSize, 0x0234, kTagOffset);
  EXPECT_EQ(flow.UpdateFlashCode(image.data(), kCodeSize), 1);
  EXPECT_EQ(bench.Snapshot().state.firmware, GetParam().firmwareAfter);
  flow.CloseHub();
  flow.UnloadHubLibrary();
}

INSTANTIATE_TEST_SUITE_P(Patch, FlashFlowResetPatchTest,
                         ::testing::Values(ResetPatchCase{"Applied", "1", 1},
                                           ResetPatchCase{"NotApplied", "0", 0}),
                         [](const ::testing::TestParamInfo<ResetPatchCase>& info) {
                           return info.param.name;
                         });

// --- ReadFlashImage --------------------------------------------------------

TEST_F(FlashFlowTest, ReadFlashImageReadsTheCodeArea) {
  OpenForUpdate();
  flow.m_nDataBlock = 5;
  ASSERT_EQ(flow.ReadFlashImage(), 1);
  EXPECT_SAME_BYTES(flow.m_dataImage, Head(bench.Flash(), kCodeSize));
  EXPECT_EQ(flow.m_nDataBlock, -1);
  const std::vector<uint32_t> progress = window.Progress();
  EXPECT_EQ(progress.back(), 90u);
  EXPECT_TRUE(NeverGoesBack(progress));
}

TEST(FlashFlowRead, NoCodeSizeMeansNoImageAndAReadError) {
  BenchRig bench;
  VirtualClock clock;
  ProfileScope profile("[Ambrevo Config]\nProject Type=FLASH\n");
  RecordingWindow window;
  CMpFlow2 flow;
  testing_support::BindBuiltLibrary(flow);
  ASSERT_TRUE(flow.OpenHubForUpdate());
  EXPECT_EQ(flow.ReadFlashImage(), 0);
  EXPECT_TRUE(flow.m_dataImage.empty());
  EXPECT_EQ(window.Errors(), std::vector<uint32_t>{msg::kReadFlashFail});
  flow.CloseHub();
  flow.UnloadHubLibrary();
}

struct ReadGateCase {
  const char* name;
  const char* icName;
  int result;
};

class FlashFlowReadGateTest : public ::testing::TestWithParam<ReadGateCase> {};

// A hub that started in ROM code by itself keeps its flash read path shut
// until 0xDF38 is cleared, which only the VEK8640 read does.
TEST_P(FlashFlowReadGateTest, OpensTheReadPathOfAHubFoundInRomCode) {
  BenchRig bench(1, true);
  bench.Set(0, "ReadGateDF38", "1");
  VirtualClock clock;
  ProfileScope profile(Profile(), GetParam().icName);
  RecordingWindow window;
  CMpFlow2 flow;
  testing_support::BindBuiltLibrary(flow);
  ASSERT_TRUE(flow.OpenHubForUpdate());
  ASSERT_EQ(flow.m_bRomCodeReady, 1);
  EXPECT_EQ(flow.ReadFlashImage(), GetParam().result);
  flow.CloseHub();
  flow.UnloadHubLibrary();
}

INSTANTIATE_TEST_SUITE_P(Chips, FlashFlowReadGateTest,
                         ::testing::Values(ReadGateCase{"Vek8640", "VEK8640", 1},
                                           ReadGateCase{"Vek8630", "VEK8630", 0}),
                         [](const ::testing::TestParamInfo<ReadGateCase>& info) {
                           return info.param.name;
                         });

// The pair rule and the search that rests on it, against the written-out answers: a pair on
// the first 256-byte step of the image, found only when it is a tag of its kind.
TEST(FlashTagPairs, KnownPairsAndNearMissesAreToldApart) {
  const ProfileScope noProfileFile("", "VEK8640", false);
  for (const testing_support::TagPairCase& c : testing_support::kTagPairCases) {
    SCOPED_TRACE(::testing::Message() << std::hex << int{c.first} << " " << int{c.second});
    EXPECT_EQ(IsTagPair(c.first, c.second, true), c.firmwareTag);
    EXPECT_EQ(IsTagPair(c.first, c.second, false), c.vendorTag);
    std::vector<uint8_t> image(512, 0x00);
    image[256] = c.first;
    image[257] = c.second;
    EXPECT_EQ(FindTagBlock(image.data(), 512, true), c.firmwareTag ? 256 : kNoBlock);
    EXPECT_EQ(FindTagBlock(image.data(), 512, false), c.vendorTag ? 256 : kNoBlock);
  }
}
