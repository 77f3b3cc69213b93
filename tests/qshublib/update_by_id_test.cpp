// The library's own updates by vendor and product id, with their progress records.
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "bench_fixture.h"
#include "qshublib/hub_client.h"
#include "qshublib/update_by_id.h"
#include "tests/support/byte_compare.h"
#include "tests/support/tag_pair_cases.h"

namespace qshub::test {
namespace {

using emu::MediumKind;

// The callback gets no context, so the records go to a file-level list.
std::vector<QsHubProgressRecord> g_records;
void Record(QsHubProgressRecord* r) {
  g_records.push_back(*r);
}

class UpdateByIdTest : public BenchTest {
 protected:
  void SetUp() override {
    MakeBench({2});
    Set(1, "PID", "0x0630");
    g_records.clear();
  }
};

TEST_F(UpdateByIdTest, FirmwareUpdateOfTheHubWithTheIdsReportsRealProgress) {
  std::vector<uint8_t> image = FirmwareImage(0x0234, 0x9000);
  ASSERT_EQ(QsHub_UpdateFWByVIDPID(image.data(), static_cast<uint32_t>(image.size()), 0x2C7E,
                                   0x0630, Record, nullptr),
            0);
  std::vector<uint8_t> flash = Dump(1, MediumKind::kFlash);
  EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin()));
  EXPECT_EQ(Dump(0, MediumKind::kFlash)[10], 0x00) << "the other hub keeps version 0x0100";
  QsHubHandle h = Open(1, false);
  EXPECT_TRUE(FirmwareRuns(h));
  EXPECT_EQ(FirmwareVersion(h), 0x0234);

  ASSERT_GE(g_records.size(), 4u);
  EXPECT_EQ(g_records.front().field[3], 0u);
  EXPECT_EQ(g_records.front().field[2], 100u);
  uint32_t last = 0;
  for (size_t i = 0; i + 1 < g_records.size(); ++i) {
    EXPECT_EQ(g_records[i].field[1], 0u) << "no version before the end";
    EXPECT_GE(g_records[i].field[3], last) << "progress never goes back";
    last = g_records[i].field[3];
  }
  const QsHubProgressRecord& done = g_records.back();
  EXPECT_EQ(done.field[0], 7u);
  EXPECT_EQ(done.field[1], 0x0234u);
  EXPECT_EQ(done.field[3], 100u);
}

TEST_F(UpdateByIdTest, FirmwareUpdateFailsWithoutAMatchingHubOrWithAnImageThatDoesNotBoot) {
  std::vector<uint8_t> image = FirmwareImage(0x0234);
  EXPECT_EQ(QsHub_UpdateFWByVIDPID(image.data(), static_cast<uint32_t>(image.size()), 0x2C7E,
                                   0x0999, Record, nullptr),
            QSHUB_E_NO_DEVICE);
  image[0xFF00] = 0xFF;  // no tag: the hub stays in ROM code after the update
  EXPECT_EQ(QsHub_UpdateFWByVIDPID(image.data(), static_cast<uint32_t>(image.size()), 0x2C7E,
                                   0x0630, nullptr, nullptr),
            QSHUB_E_REFUSED);
  EXPECT_EQ(QsHub_UpdateFWByVIDPID(nullptr, 10, 0x2C7E, 0x0630, nullptr, nullptr), QSHUB_E_INVALID);
}

TEST_F(UpdateByIdTest, FirmwareUpdateRetriesPassingGlitchesButNotAPersistentFault) {
  std::vector<uint8_t> image = FirmwareImage(0x0301);
  Set(1, "Fail.WriteFlash2", "2");
  EXPECT_EQ(QsHub_UpdateFWByVIDPID(image.data(), static_cast<uint32_t>(image.size()), 0x2C7E,
                                   0x0630, nullptr, nullptr),
            0);
  Set(1, "Corrupt.ReadFlash2", "always");
  EXPECT_EQ(QsHub_UpdateFWByVIDPID(image.data(), static_cast<uint32_t>(image.size()), 0x2C7E,
                                   0x0630, nullptr, nullptr),
            QSHUB_E_IO)
      << "a verify mismatch";
}

// The hub boots from the first tag pair it meets searching back from the end, so a second pair
// at an earlier 256-byte step must stay out of the flash until the whole image is verified.
struct EarlyPairFault {
  const char* name;
  const char* key;
  const char* value;  // strikes once the block holding the early pair is written
  int32_t result;
  // A failed call leaves the hub up and the fault in place: the power cycle comes later, and
  // the fault must be lifted for the second run. A power cut lifts itself.
  bool failure;
};

class UpdateByIdEarlyPairTest : public UpdateByIdTest,
                                public ::testing::WithParamInterface<EarlyPairFault> {};

TEST_P(UpdateByIdEarlyPairTest, UpdateCutShortNeverBootsAHalfWrittenImage) {
  const EarlyPairFault& c = GetParam();
  std::vector<uint8_t> image = FirmwareImage(0x0234);
  constexpr uint32_t kEarlyPair = 0x8000;  // in the ninth 4 KiB block
  image[kEarlyPair] = 0xAA;
  image[kEarlyPair + 1] = 0x55;
  image[kEarlyPair + 4095] = 0x42;  // shows whether the pair's block was written
  const uint32_t len = static_cast<uint32_t>(image.size());
  Set(1, c.key, c.value);

  EXPECT_EQ(QsHub_UpdateFWByVIDPID(image.data(), len, 0x2C7E, 0x0630, nullptr, nullptr), c.result);
  if (c.failure) {
    std::string error;
    ASSERT_TRUE(bench().Plug(1, false, &error) && bench().Plug(1, true, &error)) << error;
  }
  EXPECT_EQ(Dump(1, MediumKind::kFlash)[kEarlyPair + 4095], 0x42) << "the pair's block is written";
  EXPECT_EQ(Snapshot(1).state.firmware, 0) << "the hub must stay in its ROM code";

  if (c.failure) Set(1, c.key, "0");
  ASSERT_EQ(QsHub_UpdateFWByVIDPID(image.data(), len, 0x2C7E, 0x0630, nullptr, nullptr), 0);
  std::vector<uint8_t> flash = Dump(1, MediumKind::kFlash);
  EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin()));
  EXPECT_EQ(Snapshot(1).state.fw_version, 0x0234);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, UpdateByIdEarlyPairTest,
    ::testing::Values(
        // The old tag's clearing, the erase and blocks 0 to 8 go through.
        EarlyPairFault{"PowerCut", "PowerCut", "11 unchanged", QSHUB_E_NO_DEVICE, false},
        // The old tag's clearing and blocks 0 to 8 go through.
        EarlyPairFault{"FailedWrite", "Fail.WriteFlash2", "always after 10", QSHUB_E_IO, true}),
    [](const ::testing::TestParamInfo<EarlyPairFault>& info) { return info.param.name; });

// Every pair of the old firmware on the hub's boot grid is cleared before the erase: one left
// standing would be booted over a flash that an erase cut short left half gone. The erase is
// made to fail here, so that the flash shows exactly what the erase would have started from.
struct OldFlash {
  const char* name;
  std::vector<uint32_t> pairs;  // where the old firmware holds tag pairs
};

class UpdateByIdOldTagsTest : public UpdateByIdTest,
                              public ::testing::WithParamInterface<OldFlash> {};

TEST_P(UpdateByIdOldTagsTest, NoOldPairOutlivesTheStartOfTheErase) {
  std::vector<uint8_t> old = Dump(1, MediumKind::kFlash);
  const uint32_t tag = 0x10000 - 256;  // the bench firmware's own tag
  old[tag] = old[tag + 1] = 0xFF;
  for (uint32_t at : GetParam().pairs) {
    old[at] = 0x55;
    old[at + 1] = 0xAA;
  }
  Load(1, MediumKind::kFlash, old);
  std::string error;
  ASSERT_TRUE(bench().Plug(1, false, &error) && bench().Plug(1, true, &error)) << error;
  ASSERT_EQ(Snapshot(1).state.firmware, 1);
  std::vector<uint8_t> image = FirmwareImage(0x0234);
  const uint32_t len = static_cast<uint32_t>(image.size());
  Set(1, "Fail.EraseFlash2", "always");

  EXPECT_EQ(QsHub_UpdateFWByVIDPID(image.data(), len, 0x2C7E, 0x0630, nullptr, nullptr),
            QSHUB_E_IO);
  std::vector<uint8_t> cleared = old;
  for (uint32_t at : GetParam().pairs) cleared[at] = cleared[at + 1] = 0x00;
  EXPECT_SAME_BYTES(Dump(1, MediumKind::kFlash), cleared) << "nothing but the pairs changed";
  ASSERT_TRUE(bench().Plug(1, false, &error) && bench().Plug(1, true, &error)) << error;
  EXPECT_EQ(Snapshot(1).state.firmware, 0) << "no pair left to boot";

  Set(1, "Fail.EraseFlash2", "0");
  ASSERT_EQ(QsHub_UpdateFWByVIDPID(image.data(), len, 0x2C7E, 0x0630, nullptr, nullptr), 0);
  EXPECT_EQ(Snapshot(1).state.fw_version, 0x0234);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, UpdateByIdOldTagsTest,
    ::testing::Values(OldFlash{"TagWhereTheNewOneGoes", {0xFF00}},
                      OldFlash{"TagOneStepLower", {0xFE00}},
                      OldFlash{"EarlierPairBelowTheTag", {0x100, 0x4000, 0xFF00}}),
    [](const ::testing::TestParamInfo<OldFlash>& info) { return info.param.name; });

// A pair that cannot be cleared ends the update before anything is erased.
TEST_F(UpdateByIdTest, OldPairThatCannotBeClearedKeepsTheOldFirmwareWhole) {
  const std::vector<uint8_t> old = Dump(1, MediumKind::kFlash);
  std::vector<uint8_t> image = FirmwareImage(0x0234);
  Set(1, "Fail.WriteFlash2", "always");
  EXPECT_EQ(QsHub_UpdateFWByVIDPID(image.data(), static_cast<uint32_t>(image.size()), 0x2C7E,
                                   0x0630, nullptr, nullptr),
            QSHUB_E_IO);
  EXPECT_SAME_BYTES(Dump(1, MediumKind::kFlash), old);
}

// The sizes in the status block decide how far the update reads the flash back before it
// erases; a hub that reports what it cannot hold is refused before it is read that far or
// changed at all, and a line on standard error says which hub and what it reported.
struct SizeLie {
  const char* name;
  const char* key;
  const char* value;
  uint32_t image_size;
  const char* said;
};

class UpdateByIdSizeLieTest : public UpdateByIdTest,
                              public ::testing::WithParamInterface<SizeLie> {};

TEST_P(UpdateByIdSizeLieTest, AHubThatReportsWhatItCannotHoldIsLeftAsItWas) {
  const SizeLie& c = GetParam();
  const std::vector<uint8_t> old = Dump(1, MediumKind::kFlash);
  Set(1, c.key, c.value);
  const std::vector<uint8_t> image = FirmwareImage(0x0234, c.image_size);
  const uint64_t calls = Snapshot(1).state.calls;
  testing::internal::CaptureStderr();
  EXPECT_EQ(QsHub_UpdateFWByVIDPID(image.data(), c.image_size, 0x2C7E, 0x0630, nullptr, nullptr),
            QSHUB_E_REFUSED);
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("QsHubLib: the hub at bench hub 1 at location "), std::string::npos) << said;
  EXPECT_NE(said.find(std::string(c.said) + "; not updated\n"), std::string::npos) << said;
  // Opens, status reads and the reset into ROM code; not a flash read back block by block.
  EXPECT_LT(Snapshot(1).state.calls - calls, 24u);
  EXPECT_SAME_BYTES(Dump(1, MediumKind::kFlash), old);
  std::string error;
  ASSERT_TRUE(bench().Plug(1, false, &error) && bench().Plug(1, true, &error)) << error;
  EXPECT_EQ(Snapshot(1).state.fw_version, 0x0100) << "the old firmware boots";

  // Told the truth again, the same hub is updated.
  ASSERT_TRUE(bench().ClearFaults(1, &error)) << error;
  const std::vector<uint8_t> fits = FirmwareImage(0x0234);
  EXPECT_EQ(QsHub_UpdateFWByVIDPID(fits.data(), static_cast<uint32_t>(fits.size()), 0x2C7E, 0x0630,
                                   nullptr, nullptr),
            0);
}

INSTANTIATE_TEST_SUITE_P(
    Lies, UpdateByIdSizeLieTest,
    ::testing::Values(
        // The bench hub holds a flash of 512 KiB with a code area of 64 KiB.
        SizeLie{"CodeAreaBeyondItsFlash", "ReportedCodeKiB", "65535", 0x10000,
                "reports a code area of 65535 KiB on a flash of 524288 bytes"},
        SizeLie{"FlashOfFourGiB", "ReportedFlashSize", "0xFFFFFFFF", 0x10000,
                "reports a flash of 4294967295 bytes, which no hub has"},
        SizeLie{"NoFlash", "ReportedFlashSize", "0", 0x10000,
                "reports a flash of 0 bytes, which no hub has"},
        // Erased and then written beyond its end, the hub would be left without a firmware.
        SizeLie{"FlashTooSmallForTheImage", "ReportedFlashSize", "0x10000", 0x10100,
                "reports a flash of 65536 bytes, too small for the image of 65792 bytes"}),
    [](const ::testing::TestParamInfo<SizeLie>& info) { return info.param.name; });

TEST_F(UpdateByIdTest, EfuseUpdateBurnsFromTheVendorBlockAndRefusesClearingBits) {
  std::vector<uint8_t> image(0x400, 0x00);
  image[0x300] = 0xAA;  // vendor tag
  image[0x301] = 0x55;
  for (int i = 0; i < 40; ++i) image[0x302 + i] = static_cast<uint8_t>(i);
  ASSERT_EQ(QsHub_UpdateEfuseByVIDPID(image.data(), static_cast<uint32_t>(image.size()), 0x2C7E,
                                      0x0630, Record, nullptr),
            0);
  std::vector<uint8_t> efuse = Dump(1, MediumKind::kEfuse);
  EXPECT_TRUE(std::equal(efuse.begin(), efuse.end(), image.begin() + 0x302));
  EXPECT_EQ(g_records.back().field[3], 100u);
  EXPECT_EQ(g_records.back().field[1], 0x0100u) << "the firmware runs after the reset";

  std::vector<uint8_t> fuse(40, 0x00);
  EXPECT_EQ(QsHub_UpdateEfuseByVIDPID(fuse.data(), 40, 0x2C7E, 0x0630, nullptr, nullptr),
            QSHUB_E_REFUSED);
  EXPECT_EQ(Dump(1, MediumKind::kEfuse), efuse) << "nothing burnt";
  EXPECT_EQ(QsHub_UpdateEfuseByVIDPID(fuse.data(), 39, 0x2C7E, 0x0630, nullptr, nullptr),
            QSHUB_E_INVALID);
}

// 40 EFUSE bytes, zero but for the bytes listed.
std::vector<uint8_t> Fuse(std::initializer_list<std::pair<int, uint8_t>> set) {
  std::vector<uint8_t> bytes(40, 0x00);
  for (const auto& [at, value] : set) bytes[static_cast<size_t>(at)] = value;
  return bytes;
}

struct BurnCase {
  const char* name;
  std::vector<uint8_t> burnt;  // what the hub's EFUSE holds before
  std::vector<uint8_t> image;  // what the update is asked to burn
  int result;
  std::vector<uint8_t> after;  // what the hub's EFUSE holds afterwards
};

class UpdateEfuseByIdTest : public UpdateByIdTest,
                            public ::testing::WithParamInterface<BurnCase> {};

// Each refused image also adds a bit elsewhere, so an image let through shows in the EFUSE.
TEST_P(UpdateEfuseByIdTest, BurnsOnlyAnImageThatKeepsEveryBurntBit) {
  const BurnCase& c = GetParam();
  Load(1, MediumKind::kEfuse, c.burnt);
  EXPECT_EQ(QsHub_UpdateEfuseByVIDPID(c.image.data(), 40, 0x2C7E, 0x0630, nullptr, nullptr),
            c.result);
  EXPECT_EQ(Dump(1, MediumKind::kEfuse), c.after);
}

INSTANTIATE_TEST_SUITE_P(
    Bits, UpdateEfuseByIdTest,
    ::testing::Values(BurnCase{"BitOfTheFirstByteCleared", Fuse({{0, 0x01}}), Fuse({{39, 0x01}}),
                               QSHUB_E_REFUSED, Fuse({{0, 0x01}})},
                      BurnCase{"BitOfTheLastByteCleared", Fuse({{39, 0x80}}), Fuse({{0, 0x01}}),
                               QSHUB_E_REFUSED, Fuse({{39, 0x80}})},
                      BurnCase{"OneBitOfAFullByteCleared", Fuse({{20, 0xFF}}),
                               Fuse({{20, 0xEF}, {21, 0x01}}), QSHUB_E_REFUSED, Fuse({{20, 0xFF}})},
                      BurnCase{"BitMovedWithinAByte", Fuse({{17, 0x10}}), Fuse({{17, 0x20}}),
                               QSHUB_E_REFUSED, Fuse({{17, 0x10}})},
                      BurnCase{"BitsAddedAtBothEnds", Fuse({{0, 0x01}, {39, 0x80}}),
                               Fuse({{0, 0x03}, {39, 0xC0}}), 0, Fuse({{0, 0x03}, {39, 0xC0}})},
                      BurnCase{"SameBitsAgain", Fuse({{0, 0xA5}, {39, 0x5A}}),
                               Fuse({{0, 0xA5}, {39, 0x5A}}), 0, Fuse({{0, 0xA5}, {39, 0x5A}})}),
    [](const ::testing::TestParamInfo<BurnCase>& info) { return info.param.name; });

TEST(UpdateByIdDecoders, ReadOnlyTheBytesTheyAreGiven) {
  uint8_t status[32] = {};
  status[10] = 0x01;
  status[11] = 0x23;
  status[15] = 0x02;
  EXPECT_FALSE(DecodeStatusBlock(status, 15).firmware_runs);
  EXPECT_EQ(DecodeStatusBlock(status, 11).version, 0x0100);
  const StatusSummary whole = DecodeStatusBlock(status, 32);
  EXPECT_TRUE(whole.firmware_runs);
  EXPECT_EQ(whole.version, 0x0123);
  EXPECT_FALSE(DecodeStatusBlock(nullptr, 32).firmware_runs);

  // The tag sits on a 256-byte step counted back from the end; the EFUSE bytes follow it.
  std::vector<uint8_t> image(299);
  image[43] = 0xAA;
  image[44] = 0x55;
  EXPECT_EQ(EfuseBytesOfImage(image.data(), 299), image.data() + 45);
  EXPECT_EQ(EfuseBytesOfImage(image.data(), 298), nullptr) << "no tag on a step";
  EXPECT_EQ(EfuseBytesOfImage(image.data(), 40), image.data());
  EXPECT_EQ(EfuseBytesOfImage(image.data(), 39), nullptr);
}

// The bounds are inclusive: the largest flash a hub can have, and an image that fills the flash
// exactly, are believed; one byte more is not.
TEST(UpdateByIdDecoders, SizeBoundsHoldUpToTheirExactEdges) {
  struct Case {
    const char* name;
    uint32_t flash;
    uint16_t codeKiB;
    uint32_t image;
    bool holds;
  };
  const Case cases[] = {
      {"a flash of exactly 64 MiB", 64u << 20, 64, 0x10000, true},
      {"a flash one byte over 64 MiB", (64u << 20) + 1, 64, 0x10000, false},
      {"an image exactly as large as the flash", 0x10000, 64, 0x10000, true},
      {"an image one byte larger than the flash", 0x10000, 64, 0x10001, false},
      {"a code area exactly as large as the flash", 0x10000, 64, 0x100, true},
      {"a code area one KiB larger than the flash", 0x10000, 65, 0x100, false},
  };
  for (const Case& c : cases) {
    StatusSummary status;
    status.flash_size = c.flash;
    status.code_kib = c.codeKiB;
    std::string why;
    EXPECT_EQ(SizesHold(status, c.image, &why), c.holds) << c.name << ": " << why;
  }
}

// The library's own pair rule, against the written-out answers, through the search that the
// firmware update (all pairs) and the EFUSE update (vendor pairs only) rest on.
TEST(UpdateByIdDecoders, TagSearchKnowsExactlyTheTagPairs) {
  for (const testing_support::TagPairCase& c : testing_support::kTagPairCases) {
    SCOPED_TRACE(::testing::Message() << std::hex << int{c.first} << " " << int{c.second});
    std::vector<uint8_t> image(512, 0x00);
    image[256] = c.first;
    image[257] = c.second;
    EXPECT_EQ(FindTag(image.data(), 512, true), c.firmwareTag ? 256 : -1);
    EXPECT_EQ(FindTag(image.data(), 512, false), c.vendorTag ? 256 : -1);
  }
}

// The library waits on the clock it is given: a flash that stays busy ends in the erase's own
// time-out after polls every 10 ms, and no real time passes.
TEST(HubClientWaits, ABusyFlashTimesOutOnTheGivenClock) {
  class Clock final : public qshub::Clock {
   public:
    uint64_t NowMs() override { return now; }
    void SleepMs(uint32_t ms) override {
      now += ms;
      ++sleeps;
    }
    uint64_t now = 1000;
    int sleeps = 0;
  } clock;
  class AlwaysBusy final : public Device {
   public:
    protocol::Status Speed(uint32_t*) override { return protocol::kOk; }
    protocol::Status Ids(uint16_t*, uint16_t*) override { return protocol::kOk; }
    protocol::Status Location(uint32_t*, uint32_t*) override { return protocol::kOk; }
    protocol::Status Control(const uint8_t*, uint8_t* data) override {
      data[0] = 1;
      return protocol::kOk;
    }
    protocol::Status Close() override { return protocol::kOk; }
    std::string Describe() const override { return "busy hub"; }
    std::string LockName() const override { return "busy-hub"; }
  };
  HubClient client(std::make_shared<AlwaysBusy>(), clock);
  EXPECT_EQ(client.WaitForErase(30005), protocol::kTimeout);
  EXPECT_EQ(clock.now, 1000u + 30005u);
  EXPECT_EQ(clock.sleeps, 3001);  // 3000 of 10 ms, then the 5 ms left
}

}  // namespace
}  // namespace qshub::test
