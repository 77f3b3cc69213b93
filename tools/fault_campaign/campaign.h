// The fault campaign: seeded fault schedules over every operation, with the rules that must
// hold after each, run in one process on virtual time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace campaign {

struct Options {
  uint64_t seed = 1;
  // Schedules per operation: every single fault at its positions (up to `positions` per
  // operation and fault kind) and each call failed for good before a power cut, then seeded
  // pairs of single faults until `perOperation` is reached.
  uint32_t positions = 48;
  uint32_t perOperation = 1400;
  // A short slice: `perOperation` schedules drawn from the seed instead of the fixed ones.
  bool slice = false;
  uint32_t settingsKills = 400;
  // Only the operations whose name contains this text (all when empty).
  std::string only;
  std::string libraryDir;
  std::string workDir;
};

struct Row {
  std::string operation;
  uint64_t schedules = 0;
  uint64_t struck = 0;  // schedules in which at least one fault hit a call
  uint64_t succeeded = 0;
  uint64_t failed = 0;
  uint64_t recovered = 0;  // failed ones that a fault-free second run put right
  uint64_t violations = 0;
  // Power cuts that struck an erase of a hub's flash, and the valid tags the undefined cells of
  // such an erase made over what it left: counted apart, not violations.
  uint64_t erasesCut = 0;
  uint64_t cutEraseTags = 0;
  double seconds = 0;  // wall time of the rows' schedules
};

struct Report {
  std::vector<Row> rows;
  std::vector<std::string> violations;    // the first ones, with what reproduces them
  std::vector<std::string> cutEraseTags;  // likewise
  double seconds = 0;
};

// False with a reason when the campaign could not run at all; violations are in the report.
bool RunCampaign(const Options& options, Report* report, std::string* error);

}  // namespace campaign
