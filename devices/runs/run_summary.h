// What a run of several hubs (a gang, a line station) ends with, as the run
// itself counted it: how many units passed, failed and were stopped, and
// every unit that did not pass. It is the one source of the unattended
// account on standard error and of the process-wide result code; the window
// shows it and decides nothing of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct UnitCounts {
  uint64_t passed = 0;   // updated, or running the file already
  uint64_t failed = 0;   // ended with an error of its own (a board pulled included)
  uint64_t stopped = 0;  // the operator's stop ended its update: its board may be in ROM code
};

// A unit (a station's board, a gang's hub) that did not pass.
struct UnitFailure {
  size_t slot = 0;       // the station's slot, or the gang's hub in location order (0-based)
  std::string location;  // "bus-port.port..."
  std::string serial;    // as the board reported it, empty when it was never read
  uint32_t code = 0;     // the error of its step
  bool stopped = false;  // the operator's stop ended it
  bool removed = false;  // its board was taken out during its update
};

struct RunSummary {
  bool station = false;
  UnitCounts counts;
  // Station: in the order the units ended; gang: in location order.
  std::vector<UnitFailure> failures;
  // The code the run ends with: the first failure's, stopped units included
  // (a board left in ROM code is never a success); 0 when every unit passed.
  uint32_t ResultCode() const { return failures.empty() ? 0 : failures.front().code; }
};

// The text of a unit that did not pass, on one line: the message of its code,
// after "Stopped by the operator: " for a stop, and saying that the hub was
// removed when it was.
std::string UnitFailureText(const UnitFailure& failure);

// The unattended run's account: one line on standard error for every unit
// that did not pass ("slot 3, hub 2-1.4: error 41706: Update Flash Data
// Fail!" at a station, "hub 2-1.4: error 41706: ..." in a gang). Returns the
// result code the run ends with; the program's usual last line, "error
// NNNNN: text", and the exit status follow from it at exit.
uint32_t ReportRunAccount(const RunSummary& summary);
