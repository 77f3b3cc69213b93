// The downstream port test (-m) on faked device trees: the verdict comes from
// the system's list of the maker's hubs, not from the hub library.
#include <gtest/gtest.h>

#include <string>

#include "tests/e2e/bench_fixture.h"
#include "tests/support/udev_test_bed.h"

using bench_e2e::LastErrorLine;
using testing_support::ProgramFolder;
using testing_support::ProgramResult;
using testing_support::UdevTestBed;

namespace {

// One row: how many of the maker's USB 2 and USB 3 hubs the device tree holds, and whether -m must
// pass with them.
struct PortCase {
  const char* name;
  int usb2;
  int usb3;
  bool pass;
};

class PortsE2E : public ::testing::TestWithParam<PortCase> {};

}  // namespace

TEST_P(PortsE2E, VerdictFollowsTheCountsOfTheMakersHubs) {
  const PortCase& c = GetParam();
  UdevTestBed bed;
  for (int i = 0; i < c.usb2; ++i) {
    // The product id alternates, so five devices are three with 0x0630 and two with 0x0620.
    bed.AddUsbDevice("usb2-" + std::to_string(i), 0x2C7E, i % 2 ? 0x0620 : 0x0630);
  }
  for (int i = 0; i < c.usb3; ++i) {
    bed.AddUsbDevice("usb3-" + std::to_string(i), 0x2C7E, i % 2 ? 0x8620 : 0x8630);
  }
  bed.AddUsbDevice("other", 0x1D6B, 0x0620);  // another maker's hub counts for nothing
  ProgramFolder folder;
  folder.InstallHubLibrary();
  folder.WriteText("Flash.ini", bench_e2e::ChipProfile("FLASH", "USB", ""));

  const ProgramResult r = bench_e2e::RunWithDeviceTree(folder, bed.dir(), {"-m"});

  if (c.pass) {
    EXPECT_EQ(r.exitStatus, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "");
  } else {
    // 79 is the low byte of the error code: 41807 = 163 * 256 + 79.
    EXPECT_EQ(r.exitStatus, 79) << r.out << r.err;
    EXPECT_EQ(LastErrorLine(r.err), "error 41807: Check Port Fail!");
  }
}

// With ten USB 2 hubs, five USB 3 hubs pass and four fail, yet five USB 2 hubs pass with no USB 3
// hub at all. One fixed minimum for USB 3 hubs therefore cannot give these verdicts.
INSTANTIATE_TEST_SUITE_P(
    Counts, PortsE2E,
    ::testing::Values(PortCase{"TenAndFive", 10, 5, true}, PortCase{"TenAndFour", 10, 4, false},
                      PortCase{"FiveAndNone", 5, 0, true}, PortCase{"FiveAndSeven", 5, 7, true},
                      PortCase{"NoHubs", 0, 0, false}),
    [](const ::testing::TestParamInfo<PortCase>& info) { return info.param.name; });
