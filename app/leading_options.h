// The options of the console that go before the command: --version, --list,
// --at LOCATION and --json. Everything from the first other word on is the
// command, parsed as it always was (the file of -w is the rest of the line).
#pragma once

#include <string>

struct LeadingOptions {
  bool version = false;
  bool list = false;
  bool json = false;
  bool hasAt = false;
  std::string at;       // as typed
  std::string command;  // the rest of the line
  std::string error;    // why the options are a bad command line; empty when they are not
};

// `line` is the command-line text (the words joined with single blanks).
LeadingOptions SplitLeadingOptions(const std::string& line);
