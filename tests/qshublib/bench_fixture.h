// Helpers for the library tests: a bench in a fresh temporary folder, selected through
// QSHUB_BENCH, and short ways to change it and look into it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "emulator/bench.h"
#include "qshublib/qshublib.h"
#include "tests/support/temp_folder.h"

namespace qshub::test {

struct BenchLayout {
  int hubs = 1;
  bool scaler = false;
  bool blank = false;  // flash erased, hubs in ROM code
  uint16_t fw_version = 0x0100;
};

// Creates a fast bench (every timing 0) and points QSHUB_BENCH at it.
class BenchTest : public ::testing::Test {
 protected:
  void SetUp() override { MakeBench(BenchLayout{}); }
  void TearDown() override;

  void MakeBench(const BenchLayout& layout);
  emu::Bench& bench() { return *bench_; }
  // The bench folder, ending with '/'.
  const std::string& dir() const { return tmp_.path(); }

  // Sets a key of "Hub N" (or of "Bench" with hub -1); fails the test on a refused value.
  void Set(int hub, const std::string& key, const std::string& value);
  void Load(int hub, emu::MediumKind kind, const std::vector<uint8_t>& bytes, uint32_t offset = 0);
  std::vector<uint8_t> Dump(int hub, emu::MediumKind kind);
  std::string BenchIni();
  emu::HubSnapshot Snapshot(int hub);

  // Opens the hub at an enumeration index, vendor commands on unless asked otherwise; the
  // handle is closed at the end of the test.
  QsHubHandle Open(uint32_t index = 0, bool vendor_commands = true);
  // Number of hubs that QsHub_Open finds, counting up from index 0.
  uint32_t CountHubs();
  // Bytes 10..11 and bit 1 of byte 15 of the status block.
  uint16_t FirmwareVersion(QsHubHandle h);
  bool FirmwareRuns(QsHubHandle h);

 private:
  testing_support::TempFolder tmp_;
  std::unique_ptr<emu::Bench> bench_;
  std::vector<QsHubHandle> opened_;
};

// A 64 KiB firmware image (the default code area) that boots with `version`.
std::vector<uint8_t> FirmwareImage(uint16_t version, uint32_t size = 0x10000);

}  // namespace qshub::test
