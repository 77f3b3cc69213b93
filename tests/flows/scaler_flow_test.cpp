// The scaler update over the I2C bridge against the scripted hub, in virtual
// time: the exact transfers of a small update, the polls, the erase rule and
// the page loop with its failures.
#include <gtest/gtest.h>

#include <cstdio>
#include <numeric>
#include <ostream>
#include <string>
#include <vector>

#include "flows/scaler_flow.h"
#include "res/strings.h"
#include "tests/support/bridge_steps.h"
#include "tests/support/fake_hub_fixture.h"
#include "tests/support/firmware_image.h"

namespace {

using Bytes = std::vector<uint8_t>;
using fake_hub_testing::ScalerParams;
using testing_support::D;
using testing_support::N;
using testing_support::R;
using testing_support::ScalerCodeImage;
using testing_support::Step;
using testing_support::W;

// Decodes the records, checking that every setup packet has the bridge's form.
std::vector<Step> Steps(const FakeHub& hub) {
  // The result keeps the order of the hub's records and holds refused transfers too, which lets
  // the failure tests see the page that failed. A malformed packet is reported as a non-fatal
  // failure and its step is still added, so the list stays aligned with the records.
  std::vector<Step> steps;
  // An overflow means some transfers went unrecorded, and a comparison of the decoded list would
  // then prove nothing about them.
  EXPECT_EQ(hub.recordOverflow, 0);
  for (uint32_t i = 0; i < hub.recordCount; ++i) {
    const FakeTransfer& t = hub.records[i];
    const uint8_t* s = t.setup;
    if (t.kind == FAKE_NODATA) {
      EXPECT_EQ(Bytes(s, s + 8), (Bytes{0x40, 0xF6, 0x01, 0x94, 0x83, 0x00, 0x00, 0x00}));
      steps.push_back(N);
    } else if (t.kind == FAKE_IN) {
      // The register at byte 2 is compared with itself here, so this line pins only the fixed
      // bytes and the length of 1; the register is judged later, through the step.
      EXPECT_EQ(Bytes(s, s + 8), (Bytes{0xC0, 0xD6, s[2], 0x00, 0x00, 0x00, 0x01, 0x00}));
      steps.push_back(R(s[2]));
    } else if (s[2] == 0x70) {
      // Bytes 6 and 7 carry the transfer length, which differs between a full page, a short last
      // page and the tag. They are left out here, and the length goes into the step instead.
      EXPECT_EQ(Bytes(s, s + 6), (Bytes{0x40, 0xC6, 0x70, 0x00, 0x00, 0x00}));
      steps.push_back(D(t.length, t.address));
    } else {
      EXPECT_EQ(Bytes(s, s + 8), (Bytes{0x40, 0xC6, s[2], 0x00, 0x00, 0x00, 0x01, 0x00}));
      steps.push_back(W(s[2], t.firstByte));
    }
  }
  return steps;
}

// Values written to one register, in order.
std::vector<uint32_t> WritesTo(const FakeHub& hub, uint8_t reg) {
  // Going through Steps re-checks the packet forms on each call. Register 0x70 would give an empty
  // list, since its transfers decode to kind 'D'.
  std::vector<uint32_t> values;
  for (const Step& s : Steps(hub)) {
    if (s.kind == 'W' && s.reg == reg) values.push_back(s.value);
  }
  return values;
}

// The user-code tag also travels through register 0x70, so it appears here as a 2-byte entry after
// the data pages.
std::vector<Step> PageWrites(const FakeHub& hub) {
  std::vector<Step> pages;
  for (const Step& s : Steps(hub)) {
    if (s.kind == 'D') pages.push_back(s);
  }
  return pages;
}

// Runs one whole update per call between opening and closing the hub. The fake's records outlive
// the close, so tests inspect them after Update returns.
class ScalerTest : public fake_hub_testing::ReadyBridgeTest<CMpFlow3> {
 protected:
  int Update(const Bytes& image, const ScalarParams& params) {
    OpenHub();
    const int result =
        device_.UpdateScalarFirmware(image.data(), static_cast<uint32_t>(image.size()), &params);
    device_.CloseHub();
    return result;
  }
};

// Covers the complete transfer list for 300 bytes, which take one page of 256 and one of 44. The
// last wait, 40 ms, belongs to the release of the bridge; the 10 ms wait is absent when ISP mode
// is not reached.
TEST_F(ScalerTest, SmallBootCodeImageSendsTheBridgeSequence) {
  ASSERT_EQ(Update(ScalerCodeImage(300, false), ScalerParams(0)), 1);
  const std::vector<Step> expected = testing_support::SmallBootCodeSequence();
  EXPECT_EQ(Steps(hub()), expected);
  EXPECT_EQ(Sleeps(), (std::vector<uint32_t>{10, 40}));
  EXPECT_EQ(hub().pageBytes, 300u);
}

// Blocks are 0x10000 bytes and pages 256. Boot code of 0x20001 bytes needs blocks 0 to 2 and 512
// full pages plus one of 1 byte at 0x20000. A given area packs the block count above bit 16 and
// the first block below it, so (3 << 16) | 5 erases blocks 5 to 7 even though 0x10100 bytes would
// fit in two. User code starting at block 0x20 or higher also erases block 0x1F, where the tag
// address 0x1FF8FE lies.
TEST_F(ScalerTest, AreasErasedAndPagesWrittenByCodeMode) {
  struct Case {
    const char* name;
    uint32_t length;
    ScalarParams params;
    std::vector<uint32_t> checkedBlocks;
    uint32_t firstPage;
    size_t pages;  // data pages, without the tag
    uint32_t lastPageLength;
    bool tag;
  };
  const Case cases[] = {
      {"boot code of 3 blocks less 0xFFFF bytes",
       0x20001,
       ScalerParams(0),
       {0, 1, 2},
       0x000000,
       513,
       1,
       false},
      {"boot code of exactly one block", 0x10000, ScalerParams(0), {0}, 0x000000, 256, 256, false},
      {"user code from the command line",
       0x10100,
       ScalerParams(1),
       {0x1F, 0x20, 0x21},
       0x200000,
       257,
       256,
       true},
      {"user code, given area of 3 blocks from 5",
       0x10100,
       ScalerParams(1, (3u << 16) | 5),
       {5, 6, 7},
       0x050000,
       257,
       256,
       true},
      {"user code, given area from block 0x22",
       0x18000,
       ScalerParams(1, (2u << 16) | 0x22),
       {0x1F, 0x22, 0x23},
       0x220000,
       384,
       256,
       true},
  };
  for (const Case& c : cases) {
    ReadyBridge();
    // The image is built with a tag for boot code as well, so the cases show that the mode, not
    // the image content, decides whether a tag transfer follows.
    const Bytes image = ScalerCodeImage(c.length, true);
    ASSERT_EQ(Update(image, c.params), 1) << c.name;
    // Register 0x72 receives the block number for the check after an erase, so its writes list the
    // erased blocks in order.
    EXPECT_EQ(WritesTo(hub(), 0x72), c.checkedBlocks) << c.name;
    std::vector<Step> pages = PageWrites(hub());
    // This has to be an ASSERT: front and back below are undefined on an empty vector.
    ASSERT_EQ(pages.size(), c.pages + (c.tag ? 1 : 0)) << c.name;
    EXPECT_EQ(pages.front(), D(256, c.firstPage)) << c.name;
    // The tag must be the last transfer. Removing it leaves the last data page at the back for the
    // next check.
    if (c.tag) {
      EXPECT_EQ(pages.back(), D(2, 0x1FF8FE)) << c.name;
      pages.pop_back();
    }
    EXPECT_EQ(pages.back(), D(c.lastPageLength, c.firstPage + (c.length - c.lastPageLength)))
        << c.name;
    EXPECT_EQ(hub().pageBytes, c.length + (c.tag ? 2 : 0)) << c.name;
  }
}

TEST_F(ScalerTest, UserCodeTagTransferCarriesAaThen55) {
  ASSERT_EQ(Update(ScalerCodeImage(0x10100, true), ScalerParams(1)), 1);
  // The tag is found by its address. Data pages of this image start at 0x200000, so none can match
  // 0x1FF8FE, and leaving the loop without a match is a failure.
  for (uint32_t i = 0; i < hub().recordCount; ++i) {
    const FakeTransfer& t = hub().records[i];
    if (t.kind == FAKE_OUT && t.setup[2] == 0x70 && t.address == 0x1FF8FE) {
      EXPECT_EQ(t.length, 2);
      EXPECT_EQ(t.firstByte, 0xAA);
      return;
    }
  }
  ADD_FAILURE() << "no tag transfer";
}

TEST_F(ScalerTest, InvalidUserCodeOrParametersAreRefusedBeforeAnyTransfer) {
  struct Case {
    const char* name;
    Bytes image;
    bool withParams;
    uint32_t error;
  };
  // The image carries its tag at offsets 0xF8FE and 0xF8FF, and only the second byte is spoiled
  // here. An image of exactly 0x10000 bytes has room for both bytes but is still refused: user
  // code must be longer than one block.
  Bytes wrongSecond = ScalerCodeImage(0x10100, true);
  wrongSecond[0xF8FF] = 0x00;
  const Case cases[] = {
      {"exactly 65536 bytes", ScalerCodeImage(0x10000, true), true, msg::kUserCodeTagMissing},
      {"no tag", ScalerCodeImage(0x10100, false), true, msg::kUserCodeTagMissing},
      {"0xAA without 0x55", wrongSecond, true, msg::kUserCodeTagMissing},
      {"no parameter block", ScalerCodeImage(300, false), false, msg::kScalerInvalidPointer},
  };
  for (const Case& c : cases) {
    library_.Reset();
    // Cleared per case, so that an error left by the previous case cannot satisfy the check below.
    g_dwErrorCode = 0;
    const ScalarParams params = ScalerParams(1);
    OpenHub();
    // Called directly because Update takes the parameters by reference and cannot pass a null
    // pointer.
    EXPECT_EQ(device_.UpdateScalarFirmware(c.image.data(), static_cast<uint32_t>(c.image.size()),
                                           c.withParams ? &params : nullptr),
              0)
        << c.name;
    device_.CloseHub();
    EXPECT_EQ(g_dwErrorCode, c.error) << c.name;
    EXPECT_EQ(hub().recordCount, 0u) << c.name;
  }
}

TEST_F(ScalerTest, FailedPageEndsTheUpdateWithoutTagAndStillReleasesTheBridge) {
  // The second write to register 0x70 is the page at 0x200100. It is recorded though it fails, and
  // neither a retry nor a third page follows.
  hub().outFailRegister = 0x70;
  hub().outFailNth = 2;
  EXPECT_EQ(Update(ScalerCodeImage(0x10100, true), ScalerParams(1)), 0);
  EXPECT_EQ(g_dwErrorCode, msg::kUpdateI2cFail);
  const std::vector<Step> pages = PageWrites(hub());
  EXPECT_EQ(pages, (std::vector<Step>{D(256, 0x200000), D(256, 0x200100)}));
  const std::vector<Step> steps = Steps(hub());
  // The release write closes the sequence after a failure as well, so an early return that skipped
  // it would fail here.
  EXPECT_EQ(steps.back(), W(0xEE, 0x02));
  EXPECT_EQ(Sleeps(), (std::vector<uint32_t>{10, 40}));
}

// Nothing reads the scaler's flash back: a lost register write would leave an
// erase or a page undone without a word, so each one fails the update before
// the user-code tag is written.
TEST_F(ScalerTest, LostRegisterWriteFailsTheUpdateBeforeTheTag) {
  struct Case {
    const char* name;
    int reg;
    uint32_t nth;
    size_t pages;  // page data transfers sent
  };
  const Case cases[] = {
      // The page byte, then the value that routes the scaler's SPI pins to the ISP port.
      {"page of the SPI route", 0xF5, 1, 0},
      {"SPI route", 0xF5, 2, 0},
      {"write-enable opcode of the bridge set-up", 0x62, 1, 0},
      {"write-protect pin release", 0xF5, 4, 0},
      {"status write that lifts the protection", 0x61, 1, 0},
      {"program opcode of the page size", 0x6D, 1, 0},
      // The unprotect's data byte is the first; a lost block address would leave it, and the
      // erase would strike block 0, the boot code.
      {"high address byte of the tag block's erase", 0x64, 2, 0},
      // After the ISP mode's entry: a lost start would leave the last verdict to be read.
      {"start of the tag block's check", 0x6F, 2, 0},
      {"start of the first user block's check", 0x6F, 3, 0},
      // Two writes per erased block (tag block, two user blocks), then one per page.
      {"address of the second page", 0x66, 8, 1},
      {"program start of the second page", 0x6F, 6, 2},
  };
  for (const Case& c : cases) {
    ReadyBridge();
    hub().outFailRegister = c.reg;
    hub().outFailNth = c.nth;
    g_dwErrorCode = 0;
    EXPECT_EQ(Update(ScalerCodeImage(0x10100, true), ScalerParams(1)), 0) << c.name;
    EXPECT_EQ(g_dwErrorCode, msg::kUpdateI2cFail) << c.name;
    const std::vector<Step> pages = PageWrites(hub());
    EXPECT_EQ(pages.size(), c.pages) << c.name;
    for (const Step& page : pages) EXPECT_FALSE(page == D(2, 0x1FF8FE)) << c.name;
  }
}

TEST_F(ScalerTest, StopRequestEndsThePageLoopAsAFailedUpdate) {
  // The stop is already set when the update starts, so the request has to be seen before the first
  // page's data goes out. It gives the same error code as a transfer failure.
  window_.stop = true;
  EXPECT_EQ(Update(ScalerCodeImage(300, false), ScalerParams(0)), 0);
  EXPECT_TRUE(PageWrites(hub()).empty());
  EXPECT_EQ(g_dwErrorCode, msg::kUpdateI2cFail);
}

TEST_F(ScalerTest, SlaveAddressOrSpiModeFailureEndsBeforeAnyErase) {
  struct Case {
    const char* name;
    bool noDataFails;
    bool ispFails;
    size_t ispAttempts;
  };
  for (const Case& c :
       {Case{"slave address", true, false, 0}, Case{"ISP mode", false, true, 100}}) {
    ReadyBridge();
    g_dwErrorCode = 0;
    hub().noDataFails = c.noDataFails;
    // With outFailAlways set, the refusal continues after the first write to 0x6F, which drives
    // the retry loop to its limit of 100 attempts.
    if (c.ispFails) {
      hub().outFailRegister = 0x6F;
      hub().outFailNth = 1;
      hub().outFailAlways = 1;
    }
    // Waits are compared from this point on, so those logged earlier in the test do not count.
    const size_t sleepsBefore = Sleeps().size();
    EXPECT_EQ(Update(ScalerCodeImage(300, false), ScalerParams(0)), 0) << c.name;
    EXPECT_EQ(g_dwErrorCode, msg::kUpdateI2cFail) << c.name;
    EXPECT_TRUE(WritesTo(hub(), 0x72).empty()) << c.name;
    EXPECT_TRUE(PageWrites(hub()).empty()) << c.name;
    size_t ispWrites = 0;
    for (uint32_t i = 0; i < hub().recordCount; ++i) {
      const FakeTransfer& t = hub().records[i];
      if (t.kind == FAKE_OUT && t.setup[2] == 0x6F) ++ispWrites;
    }
    EXPECT_EQ(ispWrites, c.ispAttempts) << c.name;
    const std::vector<uint32_t> all = Sleeps();
    const std::vector<uint32_t> sleeps(all.begin() + sleepsBefore, all.end());
    // Each refused ISP write but the last waits 5 ms before the next try; the
    // release after the update waits 40 ms.
    std::vector<uint32_t> expected(c.ispAttempts > 0 ? c.ispAttempts - 1 : 0, 5);
    // The release runs even when the slave address transfer fails: that case makes no ISP attempt
    // and its only wait is this one.
    expected.push_back(40);
    EXPECT_EQ(sleeps, expected) << c.name;
  }
}

// Only the first write to 0x6F is refused, so one 5 ms wait and a second identical write are
// enough for success.
TEST_F(ScalerTest, SpiModeIsRetriedAfterARefusedWrite) {
  hub().outFailRegister = 0x6F;
  hub().outFailNth = 1;
  OpenHub();
  EXPECT_EQ(device_.MP_EnterSPIMode(), 1);
  EXPECT_EQ(Sleeps(), std::vector<uint32_t>{5});
  EXPECT_EQ(WritesTo(hub(), 0x6F), (std::vector<uint32_t>{0x80, 0x80}));
}

// The number of reads is at most the timeout divided by 10, rounded down: 59 ms allows 5 reads, 9
// ms none. A wait follows each read that does not match, so a match on the third read costs two
// waits. Running out of time still returns 1; only a failed read returns 0, so a caller cannot
// tell from the result that the value was reached.
TEST_F(ScalerTest, WaitRegPollsEvery10MsAndGivesUpWithSuccess) {
  struct Case {
    const char* name;
    std::vector<uint8_t> answers;  // scripted reads of register 0x40, then 0x00
    bool readFails;
    uint32_t timeoutMs;
    int result;
    uint32_t reads;
    size_t waits;  // of 10 ms
  };
  const Case cases[] = {
      {"timeout below one poll reads nothing", {}, false, 9, 1, 0, 0},
      {"zero timeout reads nothing", {}, false, 0, 1, 0, 0},
      {"match on the first read", {0x81}, false, 5000, 1, 1, 0},
      {"match on the third read", {0x01, 0x7F, 0x80}, false, 5000, 1, 3, 2},
      {"never matches in 50 ms", {}, false, 50, 1, 5, 5},
      {"never matches in 59 ms", {}, false, 59, 1, 5, 5},
      {"failed read", {}, true, 5000, 0, 1, 0},
  };
  for (const Case& c : cases) {
    library_.Reset();
    // The script is filled after the reset, which would otherwise clear it.
    FakeScript& script = hub().scripts[0x40];
    script.count = static_cast<uint32_t>(c.answers.size());
    std::copy(c.answers.begin(), c.answers.end(), script.values);
    if (c.readFails) hub().inFailFrom = 1;
    OpenHub();
    const size_t before = Sleeps().size();
    // Bit 7 alone decides: 0x81 and 0x80 match, while 0x01 and 0x7F do not.
    EXPECT_EQ(device_.I2C_WaitReg(0x40, 0x80, 0x80, c.timeoutMs), c.result) << c.name;
    device_.CloseHub();
    EXPECT_EQ(hub().inCalls, c.reads) << c.name;
    const std::vector<uint32_t> all = Sleeps();
    EXPECT_EQ(std::vector<uint32_t>(all.begin() + before, all.end()),
              std::vector<uint32_t>(c.waits, 10))
        << c.name;
  }
}

TEST_F(ScalerTest, EraseRuleForBlocksAndTheTagBlock) {
  struct Case {
    const char* name;
    uint32_t first;
    uint32_t count;
    std::vector<uint8_t> checkAnswers;  // reads of 0x75, in order
    int failingCommandPoll;             // nth read of 0x60 that fails; 0 none
    int result;
    std::vector<uint32_t> checkedBlocks;
    uint32_t failedCheckWaits;  // 1000 ms waits
  };
  // A check answer of 0xDE passes and 0x00 fails, the latter costing a 1000 ms wait. Ordinary
  // blocks carry on after a failure and the result remembers it, whereas a failure on block 0x1F,
  // erased first for the tag, ends the call. The start (5 << 16) | 0x1F counts as 0x1F, below
  // 0x20, so no separate tag block erase is added. Starting at 0xFE with 3 blocks checks 0x1F,
  // then 0xFE, 0xFF and 0x00.
  const Case cases[] = {
      {"all blocks pass", 0, 3, {0xDE, 0xDE, 0xDE}, 0, 1, {0, 1, 2}, 0},
      {"a failed check goes on with the next block", 0, 3, {0xDE, 0x00, 0xDE}, 0, 0, {0, 1, 2}, 1},
      {"a failed erase poll skips that block's check and fails", 0, 2, {0xDE}, 1, 0, {1}, 0},
      {"block number wraps at 8 bits",
       0xFE,
       3,
       {0xDE, 0xDE, 0xDE, 0xDE},
       0,
       1,
       {0x1F, 0xFE, 0xFF, 0x00},
       0},
      {"area from 0x20 erases the tag block first", 0x20, 1, {0xDE, 0xDE}, 0, 1, {0x1F, 0x20}, 0},
      // While the old tag may stand, no user block is touched.
      {"failed tag block check fails at once", 0x20, 1, {0x00}, 0, 0, {0x1F}, 1},
      {"failed tag block erase poll fails at once", 0x20, 1, {}, 1, 0, {}, 0},
      {"the tag rule looks at the low 16 bits only", (5u << 16) | 0x1F, 1, {0xDE}, 0, 1, {0x1F}, 0},
      {"no blocks in a user area of count 0 still erase the tag block",
       0x20,
       0,
       {0xDE},
       0,
       1,
       {0x1F},
       0},
  };
  for (const Case& c : cases) {
    ReadyBridge();
    // An AND with 0xFF and an OR with 0x00 leave the scripted answers unchanged, so the check sees
    // exactly the bytes of the case.
    hub().readAnd[0x75] = 0xFF;
    hub().readOr[0x75] = 0x00;
    FakeScript& script = hub().scripts[0x75];
    script.count = static_cast<uint32_t>(c.checkAnswers.size());
    std::copy(c.checkAnswers.begin(), c.checkAnswers.end(), script.values);
    // The first read of 0x60 belongs to the first block erased: block 0 in one case, the tag block
    // in the other.
    if (c.failingCommandPoll != 0) {
      hub().inFailRegister = 0x60;
      hub().inFailNth = static_cast<uint32_t>(c.failingCommandPoll);
    }
    OpenHub();
    const size_t before = Sleeps().size();
    EXPECT_EQ(device_.I2C_EraseBlocks(c.first, c.count), c.result) << c.name;
    device_.CloseHub();
    EXPECT_EQ(WritesTo(hub(), 0x72), c.checkedBlocks) << c.name;
    const std::vector<uint32_t> all = Sleeps();
    EXPECT_EQ(std::vector<uint32_t>(all.begin() + before, all.end()),
              std::vector<uint32_t>(c.failedCheckWaits, 1000))
        << c.name;
  }
}

TEST_F(ScalerTest, BusyFlashIsPolledForFiveSecondsThenTheCheckDecides) {
  hub().readOr[0x60] = 0x01;  // the erase never reports done
  hub().readAnd[0x60] = 0xFF;
  OpenHub();
  // The poll's timeout counts as success, so the erase goes on to the block check, and its passing
  // answer makes the result 1.
  EXPECT_EQ(device_.I2C_EraseBlocks(0, 1), 1);
  const std::vector<uint32_t> sleeps = Sleeps();
  // 5000 ms in steps of 10 ms gives 500 waits. The exact count also rules out the 1000 ms wait of
  // a failed check.
  EXPECT_EQ(sleeps.size(), 500u);
  EXPECT_EQ(std::accumulate(sleeps.begin(), sleeps.end(), 0u), 5000u);
  EXPECT_EQ(WritesTo(hub(), 0x72), std::vector<uint32_t>{0});
}

}  // namespace
