/*
 * Builds profiles and byte texts for the end-to-end tests, runs outside programs, and turns what
 * they print into values a test can compare. ShowBench runs qshub-emu on the bench's directory,
 * and Running picks one phrase out of that output. When a helper program fails, ShowBench and
 * Sha256Sum record a non-fatal test failure and still return a value, so the test goes on;
 * RunWithDeviceTree leaves judging the result to its caller.
 */
#include "tests/e2e/bench_fixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <regex>

namespace bench_e2e {

using testing_support::BuiltBinFolder;
using testing_support::ProgramFolder;
using testing_support::ProgramResult;
using testing_support::RunProgram;

std::string ChipProfile(const std::string& project, const std::string& bus,
                        const std::string& vendorInfo) {
  return "[Ambrevo Config]\r\nProject Type=" + project + "\r\nBus Type=" + bus +
         "\r\nIc Name=VEK8640\r\nWait Time=1\r\n[Vendor Info M1]\r\n" + vendorInfo;
}

std::vector<int> ConsolePercents(const std::string& out) {
  std::vector<int> percents;
  static const std::regex kLine("Update flash code complete ([0-9]+)%\\.");
  for (auto it = std::sregex_iterator(out.begin(), out.end(), kLine); it != std::sregex_iterator();
       ++it) {
    percents.push_back(std::stoi((*it)[1]));
  }
  return percents;
}

std::string ShowBench(const EmulatedBench& bench) {
  // Environment() is taken to be one "QSHUB_BENCH=<directory>" entry; cutting off the prefix by
  // its length leaves the directory.
  const std::string dir = bench.Environment().substr(std::string("QSHUB_BENCH=").size());
  const ProgramResult r = RunProgram(BuiltBinFolder() + "qshub-emu", {"show", dir});
  if (r.exitStatus != 0) ADD_FAILURE() << "qshub-emu show: " << r.out << r.err;
  return r.out;
}

std::string Running(const EmulatedBench& bench) {
  const std::string shown = ShowBench(bench);
  std::smatch m;
  static const std::regex kRunning("running (firmware 0x[0-9A-F]{4}|ROM code)");
  if (!std::regex_search(shown, m, kRunning)) {
    ADD_FAILURE() << "qshub-emu show: " << shown;
    return "";
  }
  // The match points into `shown`, so that string has to stay a named local until the group is
  // copied out here.
  return m[1];
}

bool HasValidTag(const Bytes& flash, uint32_t codeSize) {
  // Tags are looked for at multiples of 256 below the end when codeSize is one: 0x400 tries 0x300,
  // 0x200, 0x100 and 0. The signed 64-bit index lets the loop end below zero, and a codeSize under
  // 256 tries nothing.
  for (int64_t at = static_cast<int64_t>(codeSize) - 256; at >= 0; at -= 256) {
    // Skips rather than stops, since a lower position may still lie inside a flash shorter than
    // codeSize.
    if (static_cast<size_t>(at) + 1 >= flash.size()) continue;
    const uint8_t a = flash[static_cast<size_t>(at)], b = flash[static_cast<size_t>(at) + 1];
    if ((a == 0x55 && b == 0xAA) || (a == 0xAA && b == 0x55) || (a == 0x3C && b == 0xC3)) {
      return true;
    }
  }
  return false;
}

std::string Sha256Sum(const std::string& path) {
  const testing_support::ProgramResult r =
      testing_support::RunProgram("/usr/bin/sha256sum", {path});
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  // sha256sum prints 64 hex digits before the file name; empty output gives an empty string.
  return r.out.substr(0, 64);
}

std::string HexText(const Bytes& bytes) {
  std::string text;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i != 0 && i % 16 == 0) text += "\r\n";
    // Two digits, a space and the terminating NUL fill the four chars exactly.
    char cell[4];
    std::snprintf(cell, sizeof cell, "%02X ", bytes[i]);
    text += cell;
  }
  return text;
}

ProgramResult RunWithDeviceTree(ProgramFolder& folder, const std::string& udevDir,
                                const std::vector<std::string>& arguments,
                                const std::vector<std::string>& environment) {
  // The faking library is preloaded in front of a sanitizer runtime, an order
  // that is harmless here but that the runtime refuses unless told; `env`
  // puts the setting after whatever the test run itself passes on.
  const char* inherited = std::getenv("ASAN_OPTIONS");
  const std::string asan = std::string("ASAN_OPTIONS=") + (inherited ? inherited : "") +
                           ":verify_asan_link_order=0:detect_leaks=0";
  // The order matters: env takes leading NAME=VALUE words as settings and runs the first other
  // word as the command.
  std::vector<std::string> all = {asan, "/usr/bin/umockdev-wrapper", folder.path() + "ambrevo"};
  all.insert(all.end(), arguments.begin(), arguments.end());
  std::vector<std::string> entries = {"UMOCKDEV_DIR=" + udevDir};
  entries.insert(entries.end(), environment.begin(), environment.end());
  return RunProgram("/usr/bin/env", all, entries, folder.path());
}

}  // namespace bench_e2e
