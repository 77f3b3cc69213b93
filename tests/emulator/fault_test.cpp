// Injected faults: each kind as a small scenario, with the bench file showing what is left.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/qshublib/bench_fixture.h"

namespace qshub::test {
namespace {

class FaultTest : public BenchTest {};

// The number is how many of the coming calls fail. It is counted down in bench.ini after each
// failure, 2 to 1 to 0, and the entry stays behind as 0 instead of being removed.
TEST_F(FaultTest, FailNextCallsThenRecover) {
  Set(0, "Fail.ReadEEPROM", "2");
  QsHubHandle h = Open();
  uint8_t b[8];
  EXPECT_EQ(QsHub_ReadEEPROM(h, 0, b, 8), QSHUB_E_IO);
  EXPECT_NE(BenchIni().find("Fail.ReadEEPROM=1"), std::string::npos);
  EXPECT_EQ(QsHub_ReadEEPROM(h, 0, b, 8), QSHUB_E_IO);
  EXPECT_EQ(QsHub_ReadEEPROM(h, 0, b, 8), 0);
  EXPECT_NE(BenchIni().find("Fail.ReadEEPROM=0"), std::string::npos);
  EXPECT_EQ(QsHub_WriteEEPROM(h, 0, b, 8), 0) << "other operations are not affected";
}

// The value reads as failures, then calls to let through first. "1 after 2" becomes "1 after 1"
// once a call has passed, the third call fails, and the entry ends as plain 0.
TEST_F(FaultTest, FailAfterLettingCallsPass) {
  Set(0, "Fail.ReadEEPROM", "1 after 2");
  QsHubHandle h = Open();
  uint8_t b[8];
  EXPECT_EQ(QsHub_ReadEEPROM(h, 0, b, 8), 0);
  EXPECT_NE(BenchIni().find("Fail.ReadEEPROM=1 after 1"), std::string::npos);
  EXPECT_EQ(QsHub_ReadEEPROM(h, 0, b, 8), 0);
  EXPECT_EQ(QsHub_ReadEEPROM(h, 0, b, 8), QSHUB_E_IO);
  EXPECT_EQ(QsHub_ReadEEPROM(h, 0, b, 8), 0);
  EXPECT_NE(BenchIni().find("Fail.ReadEEPROM=0"), std::string::npos);
}

// A value that cannot be decoded in full is refused when it is set, so a typing error cannot turn
// into a fault that never fires.
TEST_F(FaultTest, MalformedAfterCountIsRefused) {
  std::string error;
  for (const char* value : {"1 after", "1 after x", "x after 2", "after 2"}) {
    EXPECT_FALSE(bench().SetEntry(0, "Fail.ReadEEPROM", value, &error)) << value;
  }
}

struct CallCase {
  // Appended to "Fail." to form the key and also used as the test's name, so it may hold only
  // letters, digits and underscores.
  const char* op;
  // Has to return 0 on a healthy hub with vendor commands on, because the test calls it once more
  // after the fault is cleared.
  int (*call)(QsHubHandle h);
};

// Every operation can be failed by name, including those that send no transfer.
const CallCase kCalls[] = {
    {"Speed",
     [](QsHubHandle h) {
       uint32_t s;
       return QsHub_Speed(h, &s);
     }},
    {"VIDPID",
     [](QsHubHandle h) {
       uint16_t v, p;
       return QsHub_VIDPID(h, &v, &p);
     }},
    {"GetLocation",
     [](QsHubHandle h) {
       uint32_t a, b;
       return QsHub_GetLocation(h, &a, &b);
     }},
    {"GetAddrCheckSum",
     [](QsHubHandle h) {
       uint32_t v;
       return QsHub_GetAddrCheckSum(h, &v);
     }},
    {"Status",
     [](QsHubHandle h) {
       uint8_t s[32];
       return QsHub_Status(h, s, 32);
     }},
    {"VdCmdEnable", [](QsHubHandle h) { return QsHub_VdCmdEnable(h, 1); }},
    {"ChangeMCUClk", [](QsHubHandle h) { return QsHub_ChangeMCUClk(h, 0); }},
    {"ReadFlash2",
     [](QsHubHandle h) {
       uint8_t b[4];
       return QsHub_ReadFlash2(h, 0, b, 4);
     }},
    {"ReadMem",
     [](QsHubHandle h) {
       uint8_t b;
       return QsHub_ReadMem(h, 0xE052, &b, 1);
     }},
    {"WriteMem",
     [](QsHubHandle h) {
       uint8_t b = 0;
       return QsHub_WriteMem(h, 0x100, &b, 1);
     }},
    {"ReadEfuse",
     [](QsHubHandle h) {
       uint8_t b[40];
       return QsHub_ReadEfuse(h, 0, b, 40);
     }},
    {"WriteEfuse",
     [](QsHubHandle h) {
       // All zeros burns nothing, since a fuse can only go from 0 to 1. The successful call at the
       // end leaves the efuse as it was.
       uint8_t b[40] = {};
       return QsHub_WriteEfuse(h, 0, b, 40);
     }},
    {"GetVendorSetting",
     [](QsHubHandle h) {
       uint8_t b[2];
       return QsHub_GetVendorSetting(h, b, 2);
     }},
    {"SWReset", [](QsHubHandle h) { return QsHub_SWReset(h); }},
    {"CtlPipeNoDataOut",
     [](QsHubHandle h) {
       // A USB setup packet: 0x40 marks a vendor request from host to device, and the last two
       // bytes are the data length, which is zero for a call without a data stage.
       const uint8_t s[8] = {0x40, 0xF6, 0x01, 0x94, 0x83, 0x00, 0x00, 0x00};
       return QsHub_CtlPipeNoDataOut(h, s);
     }},
};

class FailEveryOperation : public BenchTest, public ::testing::WithParamInterface<CallCase> {};

// The handle is opened before the fault is set, which shows that a new entry reaches sessions that
// are already open. Two failing calls in a row tell "always" from a count of 1.
TEST_P(FailEveryOperation, AlwaysFailsUntilCleared) {
  QsHubHandle h = Open();
  Set(0, std::string("Fail.") + GetParam().op, "always");
  EXPECT_EQ(GetParam().call(h), QSHUB_E_IO);
  EXPECT_EQ(GetParam().call(h), QSHUB_E_IO);
  std::string error;
  ASSERT_TRUE(bench().ClearFaults(0, &error)) << error;
  EXPECT_EQ(GetParam().call(h), 0);
}

INSTANTIATE_TEST_SUITE_P(Ops, FailEveryOperation, ::testing::ValuesIn(kCalls),
                         [](const auto& info) { return std::string(info.param.op); });

// A failed open returns handle 0 and uses up the count, so the second open succeeds. A failed
// close still gives the handle up, which is why closing again reports an invalid handle and not
// another I/O error. Callers must not retry a close.
TEST_F(FaultTest, FailOpenAndClose) {
  Set(0, "Fail.Open", "1");
  uint32_t index = 0;
  EXPECT_EQ(QsHub_Open(&index), 0u);
  QsHubHandle h = QsHub_Open(&index);
  ASSERT_NE(h, 0u);
  Set(0, "Fail.Close", "1");
  EXPECT_EQ(QsHub_Close(h), QSHUB_E_IO);
  EXPECT_EQ(QsHub_Close(h), QSHUB_E_INVALID) << "released all the same";
}

// Reads the last 256 bytes of the 64 KiB code area. The check is an EXPECT because ASSERT macros
// return without a value and do not compile in a function that returns one.
std::vector<uint8_t> ReadFlash(QsHubHandle h) {
  std::vector<uint8_t> b(256);
  EXPECT_EQ(QsHub_ReadFlash2(h, 0xFF00, b.data(), 256), 0);
  return b;
}

// XOR leaves a 1 for each bit that differs and the popcount adds them up: 0x55 against 0x54 gives
// 1. b must be at least as long as a.
int BitsDiffering(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  int n = 0;
  for (size_t i = 0; i < a.size(); ++i) n += __builtin_popcount(a[i] ^ b[i]);
  return n;
}

// The damage is done to the returned bytes only, so the read after the corrupted one matches the
// first again.
TEST_F(FaultTest, CorruptReadBackFlipsOneSeededBitAndLeavesTheMediumAlone) {
  QsHubHandle h = Open();
  const std::vector<uint8_t> good = ReadFlash(h);
  Set(0, "Corrupt.ReadFlash2", "1");
  const std::vector<uint8_t> bad = ReadFlash(h);
  EXPECT_EQ(BitsDiffering(good, bad), 1);
  EXPECT_EQ(ReadFlash(h), good) << "only the next read-back was corrupted";

  // The same seed and the same calls damage the same bit.
  MakeBench({});
  h = Open();
  // The result is dropped, but the call is needed: it repeats the read that filled good, so the
  // corrupted read comes at the same place in the call sequence as before.
  ReadFlash(h);
  Set(0, "Corrupt.ReadFlash2", "1");
  EXPECT_EQ(ReadFlash(h), bad);
  // Hub number -1 addresses the [Bench] section. With another seed the test asks only that exactly
  // one bit is damaged, not that it is a different one.
  Set(-1, "Seed", "77");
  Set(0, "Corrupt.ReadFlash2", "always");
  std::vector<uint8_t> other = ReadFlash(h);
  EXPECT_EQ(BitsDiffering(good, other), 1);
}

TEST_F(FaultTest, CorruptOnlyAppliesToReadOperations) {
  std::string error;
  EXPECT_FALSE(bench().SetEntry(0, "Corrupt.WriteFlash2", "1", &error));
  EXPECT_NE(error.find("read"), std::string::npos) << error;
}

TEST_F(FaultTest, FailRateIsReproducibleForASeed) {
  // Each call starts from a fresh bench, so the random sequence begins anew and depends on the
  // seed alone. The result has one character for each read, a dot for success and an x for
  // failure.
  auto pattern = [&](const char* seed) {
    MakeBench({});
    Set(-1, "Seed", seed);
    Set(0, "FailRate.ReadMem", "50");
    QsHubHandle h = Open();
    std::string p;
    uint8_t b;
    for (int i = 0; i < 40; ++i) p += QsHub_ReadMem(h, 0xE052, &b, 1) == 0 ? '.' : 'x';
    return p;
  };
  std::string a = pattern("5");
  EXPECT_EQ(pattern("5"), a);
  EXPECT_NE(a.find('x'), std::string::npos);
  EXPECT_NE(a.find('.'), std::string::npos);
  // Shows that the seed is really used. A fixed sequence would pass the checks above.
  EXPECT_NE(pattern("6"), a);
}

// The count is of calls that still work: with 2, two Status calls pass and the third finds no
// device. The open came before the entry was set and does not count. The drop is recorded as
// Present=0, so the hub stays away until Plug brings it back.
TEST_F(FaultTest, DropAfterNCallsTakesTheHubOffTheBusUntilPlugged) {
  QsHubHandle h = Open();
  Set(0, "DropAfter", "2");
  uint8_t s[32];
  EXPECT_EQ(QsHub_Status(h, s, 32), 0);
  EXPECT_EQ(QsHub_Status(h, s, 32), 0);
  EXPECT_EQ(QsHub_Status(h, s, 32), QSHUB_E_NO_DEVICE);
  EXPECT_EQ(CountHubs(), 0u);
  EXPECT_NE(BenchIni().find("Present=0"), std::string::npos);
  std::string error;
  ASSERT_TRUE(bench().Plug(0, true, &error)) << error;
  EXPECT_EQ(CountHubs(), 1u);
}

// The reset call itself succeeds, as the hub accepts the command before it goes. Unlike a Fail
// count, the entry is removed once it has acted.
TEST_F(FaultTest, NoReturnKeepsTheHubAwayAfterItsNextReset) {
  Set(0, "NoReturn", "1");
  QsHubHandle h = Open();
  ASSERT_EQ(QsHub_SWReset(h), 0);
  EXPECT_EQ(CountHubs(), 0u);
  EXPECT_EQ(BenchIni().find("NoReturn"), std::string::npos) << "the fault is used up";
  std::string error;
  ASSERT_TRUE(bench().Plug(0, true, &error)) << error;
  EXPECT_EQ(CountHubs(), 1u);
}

TEST_F(FaultTest, ReturnAtMovesTheHubInTheEnumerationButNotItsLocation) {
  MakeBench({3});
  // Positions count from 0, so with three hubs the order after the reset is hub 1, hub 2, hub 0.
  Set(0, "ReturnAt", "2");
  QsHubHandle h = Open(0);
  uint32_t a0, b0;
  ASSERT_EQ(QsHub_GetLocation(h, &a0, &b0), 0);
  ASSERT_EQ(QsHub_ResetCode(h, 1, 1), 0);
  // Passing false leaves vendor commands off, which is enough for reading the location.
  QsHubHandle moved = Open(2, false);
  uint32_t a, b;
  ASSERT_EQ(QsHub_GetLocation(moved, &a, &b), 0);
  // Callers that look for a hub again after a reset must go by location, because the index may now
  // belong to another hub.
  EXPECT_EQ(a, a0);
  EXPECT_EQ(b, b0);
  QsHubHandle first = Open(0, false);
  ASSERT_EQ(QsHub_GetLocation(first, &a, &b), 0);
  EXPECT_EQ(b, 2u) << "hub 1 now comes first";
}

TEST_F(FaultTest, FaultsOnOneHubLeaveTheOthersAlone) {
  MakeBench({2});
  Set(1, "Fail.Status", "always");
  uint8_t s[32];
  EXPECT_EQ(QsHub_Status(Open(0), s, 32), 0);
  EXPECT_EQ(QsHub_Status(Open(1), s, 32), QSHUB_E_IO);
}

// Power fails in the middle of the second flash write of 4 KiB over bytes 0xF0: the first
// write is whole, the cut one has a prefix written and its rest as the mode says, the call
// fails as a hub that left the bus, and the hub is back with a new session.
struct CutCase {
  // The mode word as bench.ini spells it, which also names the test.
  const char* rest;
  // Tells whether a byte behind the written prefix is one this mode allows.
  bool (*restHolds)(uint8_t byte);
};

class PowerCutTest : public BenchTest, public ::testing::WithParamInterface<CutCase> {
 protected:
  void SetUp() override { MakeBench({1, false, true}); }  // blank flash: ROM code
};

TEST_P(PowerCutTest, LeavesAWrittenPrefixAndTheRestAsTheModeSays) {
  const uint32_t n = 4096;
  // The old value 0xF0 differs from both the written 0x00 and the erased 0xFF, so the three can be
  // told apart in the dump.
  Load(0, emu::MediumKind::kFlash, std::vector<uint8_t>(2 * n, 0xF0));
  // The leading number is how many flash operations complete before the cut. With 1 the first
  // write goes through and leaves the entry at 0, and the second is cut.
  Set(0, "PowerCut", std::string("1 ") + GetParam().rest);
  QsHubHandle h = Open();
  const std::vector<uint8_t> zeros(n, 0x00);
  ASSERT_EQ(QsHub_WriteFlash2(h, 0, zeros.data(), n), 0);
  EXPECT_NE(BenchIni().find(std::string("PowerCut=0 ") + GetParam().rest), std::string::npos);
  EXPECT_EQ(QsHub_WriteFlash2(h, n, zeros.data(), n), QSHUB_E_NO_DEVICE);

  EXPECT_EQ(BenchIni().find("PowerCut"), std::string::npos) << "the cut is used up";
  uint8_t s[32];
  EXPECT_EQ(QsHub_Status(h, s, 32), QSHUB_E_NO_DEVICE) << "the old handle died with the power";
  EXPECT_EQ(CountHubs(), 1u);
  const std::vector<uint8_t> flash = Dump(0, emu::MediumKind::kFlash);
  EXPECT_EQ(std::vector<uint8_t>(flash.begin(), flash.begin() + n), zeros);
  // The length of the prefix is not known here, so it is measured from the end of the first write.
  // In random mode a leftover byte may happen to be 0x00 and be counted as written, which does no
  // harm because the mode allows that value too.
  uint32_t done = n;
  while (done < 2 * n && flash[done] == 0x00) ++done;
  for (uint32_t i = done; i < 2 * n; ++i) {
    ASSERT_TRUE(GetParam().restHolds(flash[i])) << "byte " << i << " " << int(flash[i]);
  }
  // The first byte after the 8 KiB that were loaded, still erased from the blank flash.
  EXPECT_EQ(flash[2 * n], 0xFF) << "nothing beyond the cut change";
}

INSTANTIATE_TEST_SUITE_P(
    Rests, PowerCutTest,
    ::testing::Values(CutCase{"unchanged", [](uint8_t b) { return b == 0xF0; }},
                      CutCase{"erased", [](uint8_t b) { return b == 0xFF; }},
                      // Only the bits the write was clearing may have moved.
                      CutCase{"random", [](uint8_t b) { return (b & 0x0F) == 0; }}),
    [](const ::testing::TestParamInfo<CutCase>& info) { return info.param.rest; });

// A chip erase cut with the rest unchanged leaves an erased start over the old bytes, and the
// hub boots whatever that holds: while the old tag survives, the old firmware runs on a flash
// that no longer holds it whole (the reason the update flow clears the tag before it erases).
TEST_F(FaultTest, PowerCutDuringAnEraseBootsWhatTheFlashHolds) {
  QsHubHandle h = Open();
  // Flash can be erased only while ROM code runs, so the hub is first reset out of its firmware.
  ASSERT_EQ(QsHub_FWReset(h, 0), 0);
  QsHubHandle rom = Open();
  ASSERT_FALSE(FirmwareRuns(rom));
  // With 0 operations to let through, the very next flash operation is the one that is cut.
  Set(0, "PowerCut", "0 unchanged");
  EXPECT_EQ(QsHub_EraseFlash2(rom, 0, 5000), QSHUB_E_NO_DEVICE);
  const std::vector<uint8_t> flash = Dump(0, emu::MediumKind::kFlash);
  // Has to be the image the fixture puts on the hub, since the bytes behind the cut are compared
  // with it.
  const std::vector<uint8_t> image = FirmwareImage(0x0100);
  // Counts the leading 0xFF bytes. Image bytes that are 0xFF themselves may be included, so this
  // can lie somewhat past the real cut.
  size_t done = 0;
  while (done < flash.size() && flash[done] == 0xFF) ++done;
  for (size_t i = done; i < image.size(); ++i) ASSERT_EQ(flash[i], image[i]) << i;
  // The tag starts at 0xFF00 with 0x55, where the count stops if the tag is intact. A count of
  // exactly 0xFF00 therefore means kept, while 0xFF01 means that its first byte is gone.
  const bool tagKept = done <= 0xFF00;
  EXPECT_EQ(FirmwareRuns(Open()), tagKept);
}

TEST_F(FaultTest, MalformedPowerCutIsRefused) {
  std::string error;
  for (const char* value : {"", "x", "1 burnt", "-1"}) {
    EXPECT_FALSE(bench().SetEntry(0, "PowerCut", value, &error)) << value;
  }
}

}  // namespace
}  // namespace qshub::test
