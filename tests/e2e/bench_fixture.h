// Helpers of the flash, EEPROM and port-test end-to-end tests, on top of the
// emulated bench of emulated_bench_fixture.h: IC profiles, the console's
// progress lines, what the hub runs, and runs under a faked device tree.
// Firmware images come from tests/support/firmware_image.h.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/e2e/emulated_bench_fixture.h"
#include "tests/e2e/program_folder.h"

namespace bench_e2e {

// An IC profile: project type and bus of "Ambrevo Config" (with a short
// "Wait Time" so that resets are found again at once), and the given lines
// of "Vendor Info M1".
std::string ChipProfile(const std::string& project, const std::string& bus,
                        const std::string& vendorInfo);

// The percentages of the console's "Update flash code complete N%." lines.
std::vector<int> ConsolePercents(const std::string& out);

// What `qshub-emu show` prints for the bench.
std::string ShowBench(const EmulatedBench& bench);

// "firmware 0x0234" or "ROM code": what hub 0 runs, as qshub-emu shows it.
std::string Running(const EmulatedBench& bench);

// Whether the hub's boot code would find a tag in the first `codeSize` bytes
// of the flash.
bool HasValidTag(const Bytes& flash, uint32_t codeSize);

// The SHA-256 of the file as the system's sha256sum tells it.
std::string Sha256Sum(const std::string& path);

// The hex text dump of the bytes, as the -t option writes it.
std::string HexText(const Bytes& bytes);

// Runs ambrevo under umockdev-wrapper, so that it sees the faked device tree
// in `udevDir` instead of the machine's own; `environment` adds entries.
testing_support::ProgramResult RunWithDeviceTree(testing_support::ProgramFolder& folder,
                                                 const std::string& udevDir,
                                                 const std::vector<std::string>& arguments,
                                                 const std::vector<std::string>& environment = {});

}  // namespace bench_e2e
