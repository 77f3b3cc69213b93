// The EEPROM flows against an emulated hub, in virtual time: chunking, the
// wait after each accepted transfer, retries and the stop request.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "flows/medium_flow.h"
#include "tests/support/bench_rig.h"
#include "tests/support/eeprom_rig.h"

using testing_support::BenchRig;
using testing_support::Counting;
using testing_support::EepromRig;
using testing_support::ProfileScope;
using testing_support::RecordingWindow;
using testing_support::VirtualClock;

// 13 bytes make a chunk of 8 and one of 5, hence two waits. The short last chunk must not be
// padded or dropped.
TEST(EepromFlow, WritesInChunksOfEightWithAWaitAfterEach) {
  EepromRig<CMpFlow2> rig;
  ASSERT_TRUE(rig.device.OpenAnyHub());
  const std::vector<uint8_t> data = Counting(13, 0x40);
  ASSERT_EQ(rig.device.MP_UpdateEeprom(data.data(), 13), 1);
  const std::vector<uint8_t> eeprom = rig.bench.Eeprom();
  EXPECT_EQ(std::vector<uint8_t>(eeprom.begin(), eeprom.begin() + 13), data);
  EXPECT_EQ(rig.clock.SleepsOf(128), 2u);
}

// A length of 0 is reported as a failure, not as a write with nothing to do. The unchanged
// contents and the absence of waits show that no transfer was accepted.
TEST(EepromFlow, EmptyWriteFailsWithoutAnyTransfer) {
  EepromRig<CMpFlow2> rig;
  ASSERT_TRUE(rig.device.OpenAnyHub());
  const std::vector<uint8_t> before = rig.bench.Eeprom();
  const uint8_t byte = 0;
  EXPECT_EQ(rig.device.MP_UpdateEeprom(&byte, 0), 0);
  EXPECT_EQ(rig.bench.Eeprom(), before);
  EXPECT_EQ(rig.clock.SleepsOf(128), 0u);
}

// 128 bytes in chunks of 8 are 16 transfers and so 16 waits. They are counted before the erase,
// which could add waits of its own.
TEST(EepromFlow, ReadsAll128BytesAndEraseBlanksThem) {
  EepromRig<CMpFlow2> rig;
  rig.bench.Load(0, qshub::emu::MediumKind::kEeprom, Counting(128, 1));
  ASSERT_TRUE(rig.device.OpenAnyHub());
  std::vector<uint8_t> buffer(128, 0);
  ASSERT_EQ(rig.device.MP_ReadEeprom(buffer.data()), 1);
  EXPECT_EQ(buffer, Counting(128, 1));
  EXPECT_EQ(rig.clock.SleepsOf(128), 16u);
  ASSERT_EQ(rig.device.MP_EraseEeprom(), 1);
  EXPECT_EQ(rig.bench.Eeprom(), std::vector<uint8_t>(128, 0xFF));
}

// A chunk gets three attempts. With two refusals the third passes and brings the only wait; with
// three the call returns 0 and the count stays at 1, so refused attempts do not wait.
TEST(EepromFlow, RefusedTransferIsRetriedAtOnce) {
  EepromRig<CMpFlow2> rig;
  ASSERT_TRUE(rig.device.OpenAnyHub());
  uint8_t chunk[8];
  rig.bench.Set(0, "Fail.ReadEEPROM", "2");
  EXPECT_EQ(rig.device.MP_ReadEepromEx(0, chunk, 8), 1);
  EXPECT_EQ(rig.clock.SleepsOf(128), 1u);
  rig.bench.Set(0, "Fail.ReadEEPROM", "3");
  EXPECT_EQ(rig.device.MP_ReadEepromEx(0, chunk, 8), 0);
  EXPECT_EQ(rig.clock.SleepsOf(128), 1u);
}

// The stop is already set when the read begins, so it must end before the first accepted transfer
// and return 0, not pass for a complete read.
TEST(EepromFlow, StopRequestEndsTheLoop) {
  EepromRig<CMpFlow2> rig;
  ASSERT_TRUE(rig.device.OpenAnyHub());
  rig.window.stop = true;
  std::vector<uint8_t> buffer(128, 0);
  EXPECT_EQ(rig.device.MP_ReadEeprom(buffer.data()), 0);
  EXPECT_EQ(rig.clock.SleepsOf(128), 0u);
}
