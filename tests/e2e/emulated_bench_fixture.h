// The general fixture of the end-to-end tests: an emulated hub bench inside a
// test's program folder, driven through the built qshub-emu tool as a user
// would drive it; ambrevo run against it; and readers of what a run leaves
// behind (exit status, last error line, trace log).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/e2e/program_folder.h"

namespace bench_e2e {

using Bytes = std::vector<uint8_t>;

class EmulatedBench {
 public:
  // Creates a fast bench (every bench timing 0) with one SuperSpeed hub in
  // `folder`/bench, with the library installed beside the program.
  explicit EmulatedBench(testing_support::ProgramFolder& folder, bool scaler = false);

  // The environment entry that points the library at this bench.
  std::string Environment() const { return "QSHUB_BENCH=" + dir_; }

  // qshub-emu with the bench folder inserted after the command; the test
  // fails when the tool does.
  void Emu(const std::string& command, const std::vector<std::string>& arguments);
  void Set(const std::string& hub, const std::string& key, const std::string& value) {
    Emu("set", {hub, key, value});
  }
  // The hub's selector byte, which the hub takes into its memory at power-on:
  // set, then plugged in again.
  void SetSelector(const std::string& value);
  void Load(const std::string& medium, const Bytes& bytes);
  Bytes Dump(const std::string& medium);
  // The "resets N" figure of qshub-emu show for hub 0.
  int Resets();

  // Control transfers recorded by the bench once recording is on, as
  // (setup packet, data) in hexadecimal, bridge requests only.
  struct Transfer {
    std::string setup;
    std::string data;
  };
  void Record() { Set("bench", "Log", "1"); }
  std::vector<Transfer> BridgeTransfers();

 private:
  testing_support::ProgramFolder& folder_;
  std::string dir_;
};

// Runs ambrevo in the folder against the bench.
testing_support::ProgramResult RunOn(testing_support::ProgramFolder& folder,
                                     const EmulatedBench& bench,
                                     const std::vector<std::string>& arguments);

// The last line of a run on standard error.
std::string LastErrorLine(const std::string& err);

// The ASCII text of the run's trace log (UTF-16LE after a byte-order mark).
std::string TraceText(const testing_support::ProgramFolder& folder);

}  // namespace bench_e2e
