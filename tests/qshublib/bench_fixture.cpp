/*
 * Creates an emulated bench in the test's temporary folder and points the library at it through
 * QSHUB_BENCH. A test then reaches the same hubs two ways: through library handles, and through
 * bench_, which changes settings and dumps media directly. The bench must exist before a hub is
 * opened, and teardown closes the handles while the variable is still set.
 */
#include "bench_fixture.h"

#include <stdlib.h>

namespace qshub::test {

void BenchTest::MakeBench(const BenchLayout& layout) {
  emu::CreateOptions o;
  o.hubs = layout.hubs;
  o.fast = true;
  o.blank = layout.blank;
  o.scaler = layout.scaler;
  // A test may call this again after SetUp, so the folder can already hold a bench.
  o.force = true;
  o.fw_version = layout.fw_version;
  std::string error;
  ASSERT_TRUE(emu::CreateBench(dir(), o, &error)) << error;
  bench_ = std::make_unique<emu::Bench>(dir());
  setenv("QSHUB_BENCH", dir().c_str(), 1);
}

void BenchTest::TearDown() {
  // A handle the test already closed just gets QSHUB_E_INVALID here, which is ignored.
  for (QsHubHandle h : opened_) QsHub_Close(h);
  // A change watcher left running by a failed test must not read the variable we unset.
  QsHub_SetChangeCallback(nullptr, nullptr);
  unsetenv("QSHUB_BENCH");
}

void BenchTest::Set(int hub, const std::string& key, const std::string& value) {
  std::string error;
  ASSERT_TRUE(bench_->SetEntry(hub, key, value, &error)) << key << "=" << value << ": " << error;
}

void BenchTest::Load(int hub, emu::MediumKind kind, const std::vector<uint8_t>& bytes,
                     uint32_t offset) {
  std::string error;
  ASSERT_TRUE(bench_->LoadMedium(hub, kind, bytes, offset, &error)) << error;
}

std::vector<uint8_t> BenchTest::Dump(int hub, emu::MediumKind kind) {
  std::vector<uint8_t> bytes;
  std::string error;
  // ASSERT_TRUE needs a void function, so after a failed dump the test goes on.
  EXPECT_TRUE(bench_->DumpMedium(hub, kind, &bytes, &error)) << error;
  return bytes;
}

std::string BenchTest::BenchIni() {
  return tmp_.ReadText("bench.ini");
}

emu::HubSnapshot BenchTest::Snapshot(int hub) {
  std::vector<emu::HubSnapshot> hubs;
  std::string error;
  EXPECT_TRUE(bench_->Snapshot(&hubs, nullptr, &error)) << error;
  for (const emu::HubSnapshot& s : hubs)
    if (s.config.number == hub) return s;
  ADD_FAILURE() << "no hub " << hub;
  return {};
}

QsHubHandle BenchTest::Open(uint32_t index, bool vendor_commands) {
  QsHubHandle h = QsHub_Open(&index);
  EXPECT_NE(h, 0u) << "no hub at index " << index;
  if (h) {
    opened_.push_back(h);
    if (vendor_commands) {
      EXPECT_EQ(QsHub_VdCmdEnable(h, 1), 0);
    }
  }
  return h;
}

// The first index that fails to open ends the count, even if later hubs would open.
uint32_t BenchTest::CountHubs() {
  uint32_t n = 0;
  for (;; ++n) {
    QsHubHandle h = QsHub_Open(&n);
    if (!h) return n;
    QsHub_Close(h);
  }
}

uint16_t BenchTest::FirmwareVersion(QsHubHandle h) {
  uint8_t s[32] = {};
  EXPECT_EQ(QsHub_Status(h, s, 32), 0);
  // High byte first: 0x02 and 0x34 give 0x0234.
  return static_cast<uint16_t>((s[10] << 8) | s[11]);
}

bool BenchTest::FirmwareRuns(QsHubHandle h) {
  uint8_t s[32] = {};
  EXPECT_EQ(QsHub_Status(h, s, 32), 0);
  return (s[15] & 0x02) != 0;
}

std::vector<uint8_t> FirmwareImage(uint16_t version, uint32_t size) {
  // The tag goes 256 bytes before the end, at 0xFF00 for 0x10000 bytes; a size below 256 would
  // wrap around.
  return emu::MakeFirmwareImage(size, version, 9, size - 256);
}

}  // namespace qshub::test
