/*
 * Each bench operation runs the qshub-emu tool as a separate process on one bench folder, so the
 * state lives in files there and not in the object. Emu is the common path for commands that must
 * succeed; Resets runs the tool itself because it needs the output. The free functions run the
 * program against that bench and pick apart its error output and trace logs.
 */
#include "tests/e2e/emulated_bench_fixture.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <sstream>

namespace bench_e2e {

using testing_support::BuiltBinFolder;
using testing_support::ProgramFolder;
using testing_support::ProgramResult;
using testing_support::RunProgram;

// The library and the bench must both exist before the first RunOn.
EmulatedBench::EmulatedBench(ProgramFolder& folder, bool scaler)
    : folder_(folder), dir_(folder.path() + "bench") {
  folder_.InstallHubLibrary();
  std::vector<std::string> options = {"--fast"};
  if (scaler) options.push_back("--scaler");
  Emu("init", options);
}

void EmulatedBench::Emu(const std::string& command, const std::vector<std::string>& arguments) {
  std::vector<std::string> all = {command, dir_};
  all.insert(all.end(), arguments.begin(), arguments.end());
  const ProgramResult r = RunProgram(BuiltBinFolder() + "qshub-emu", all);
  // ASSERT_EQ leaves only Emu, so a caller carries on after a failure.
  ASSERT_EQ(r.exitStatus, 0) << "qshub-emu " << command << ": " << r.err;
}

void EmulatedBench::SetSelector(const std::string& value) {
  Set("0", "Selector", value);
  Emu("unplug", {"0"});
  Emu("plug", {"0"});
}

void EmulatedBench::Load(const std::string& medium, const Bytes& bytes) {
  folder_.folder().WriteBytes("load.tmp", bytes);
  Emu("load", {"0", medium, folder_.path() + "load.tmp"});
}

Bytes EmulatedBench::Dump(const std::string& medium) {
  Emu("dump", {"0", medium, folder_.path() + "dump.tmp"});
  return folder_.folder().ReadBytes("dump.tmp");
}

int EmulatedBench::Resets() {
  const ProgramResult r = RunProgram(BuiltBinFolder() + "qshub-emu", {"show", dir_});
  static const std::string kLabel = "resets ";
  const size_t at = r.out.find(kLabel);
  // A missing label stays npos. The digit check below keeps std::stoi from throwing on other text;
  // stoi then stops at the first non-digit.
  const size_t digits = at == std::string::npos ? at : at + kLabel.size();
  if (r.exitStatus != 0 || digits == std::string::npos || digits >= r.out.size() ||
      !std::isdigit(static_cast<unsigned char>(r.out[digits]))) {
    ADD_FAILURE() << "qshub-emu show: " << r.out << r.err;
    return -1;
  }
  return std::stoi(r.out.substr(digits));
}

std::vector<EmulatedBench::Transfer> EmulatedBench::BridgeTransfers() {
  std::vector<Transfer> transfers;
  std::istringstream log(folder_.folder().ReadText("bench/bench.log"));
  std::string line;
  // "<hub> <setup, 16 hex digits> <status> <data or ->"
  while (std::getline(log, line)) {
    std::istringstream fields(line);
    std::string hub, setup, status, data;
    fields >> hub >> setup >> status >> data;
    if (setup.size() != 16) continue;
    // The second byte of a setup packet is the request code: "40c6..." gives "c6".
    const std::string request = setup.substr(2, 2);
    if (request != "c6" && request != "d6" && request != "f6") continue;
    EXPECT_EQ(status, "0") << line;
    transfers.push_back({setup, data});
  }
  return transfers;
}

ProgramResult RunOn(ProgramFolder& folder, const EmulatedBench& bench,
                    const std::vector<std::string>& arguments) {
  return folder.Run(arguments, {bench.Environment()});
}

std::string LastErrorLine(const std::string& err) {
  std::string text = err;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  // With trailing line ends gone, this finds the break before the last line; text without one is
  // returned whole.
  const size_t start = text.find_last_of('\n');
  return start == std::string::npos ? text : text.substr(start + 1);
}

std::string TraceText(const ProgramFolder& folder) {
  std::string text;
  for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
    const std::string name = entry.path().filename();
    if (name.rfind("Ambrevo", 0) != 0 || entry.path().extension() != ".log") continue;
    const std::string bytes = folder.ReadText(name);
    // Starts past the two-byte mark and keeps the low byte of each pair: 41 00 gives "A".
    for (size_t i = 2; i + 1 < bytes.size(); i += 2) text += bytes[i];
  }
  return text;
}

}  // namespace bench_e2e
