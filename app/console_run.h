// What one console run did, gathered for its account at the end: the last
// lines on standard error, the exit status and, with --json, the one object
// on standard output.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/leading_options.h"
#include "devices/device_selection.h"
#include "hubaccess/hub_listing.h"

struct ConsoleRun {
  LeadingOptions options;
  // Why the command line is a bad one; empty when it is not. Nothing ran.
  std::string badCommandLine;
  // The command as the record names it ("-w", "-e", "--list"); empty when none ran.
  std::string command;
  std::string file;
  bool ran = false;
  ConsoleOutcome outcome;
  uint32_t durationMs = 0;
  bool listed = false;
  std::vector<ListedHub> hubs;
  bool verified = false;
  int64_t firstDifference = -1;
};

// The status of a run whose command line was a bad one (sysexits' EX_USAGE):
// no result code maps to it.
constexpr int kBadCommandLineExitStatus = 64;

// The lines that end standard error after the run (the error line last), or
// nothing after a success.
std::string ClosingErrorLines(const ConsoleRun& run, uint32_t resultCode);
