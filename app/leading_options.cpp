#include "app/leading_options.h"

LeadingOptions SplitLeadingOptions(const std::string& line) {
  LeadingOptions options;
  size_t pos = 0;
  auto nextWord = [&]() -> std::string {
    while (pos < line.size() && line[pos] == ' ') ++pos;
    const size_t end = line.find(' ', pos);
    const std::string word =
        line.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    pos = end == std::string::npos ? line.size() : end;
    return word;
  };
  for (;;) {
    const size_t start = pos;
    const std::string word = nextWord();
    if (word.compare(0, 2, "--") != 0) {
      // The command begins here, its blanks as typed.
      options.command = line.substr(start);
      if (!options.command.empty() && options.command[0] == ' ') options.command.erase(0, 1);
      break;
    }
    if (word == "--version") {
      options.version = true;
    } else if (word == "--list") {
      options.list = true;
    } else if (word == "--json") {
      options.json = true;
    } else if (word == "--at") {
      options.at = nextWord();
      options.hasAt = true;
      if (options.at.empty()) {
        options.error = "--at needs a location, such as 2-1.4";
        return options;
      }
    } else if (options.error.empty()) {
      options.error = word + " is not an option";
    }
  }
  if (options.error.empty() && options.list && !options.command.empty()) {
    options.error = "--list takes no command";
  } else if (options.error.empty() && options.list && options.hasAt) {
    options.error = "--list lists every hub; --at goes with a command";
  }
  return options;
}
