// A run of ambrevo that the test watches while it goes: it reads the console
// output as it comes, and can send signals or close the output in between.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "tests/e2e/program_folder.h"
#include "tests/support/program_run.h"

namespace bench_e2e {

class LiveRun {
 public:
  LiveRun(testing_support::ProgramFolder& folder, const std::vector<std::string>& arguments,
          const std::vector<std::string>& environment);
  // Kills and reaps a program that a failed test left running.
  ~LiveRun();

  LiveRun(const LiveRun&) = delete;
  LiveRun& operator=(const LiveRun&) = delete;

  // Reads standard output until `reached` holds for all of it read so far.
  // False when the output ends first or nothing new comes for 30 s.
  bool WaitFor(const std::function<bool(const std::string&)>& reached);
  bool WaitForText(const std::string& text) {
    return WaitFor([&](const std::string& out) { return out.find(text) != std::string::npos; });
  }

  void Signal(int sig);
  // The reader of standard output goes away, as `| head` does.
  void CloseOutput();

  // Reads the rest and waits for the end.
  testing_support::ProgramResult Finish();

  const std::string& Output() const { return result_.out; }
  int pid() const { return started_.pid; }

 private:
  testing_support::StartedProgram started_;
  testing_support::ProgramResult result_;
  bool finished_ = false;
};

}  // namespace bench_e2e
