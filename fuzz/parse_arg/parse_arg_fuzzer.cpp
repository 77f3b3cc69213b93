// Feeds arbitrary command-line texts to the option parser and to the split of
// the options that go before the command. Nothing may read outside its
// buffer, a recognised scaler option must keep its tokens within their
// capacities, an erase is recognised only where the line holds an erase
// command typed in full, and the command is always cut from the line itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "app/leading_options.h"
#include "app/parse_arg.h"

namespace {

// Whether a word of the line, its first "/" read as "-", is one of `words`.
bool HoldsWord(const std::string& line, const char* const* words, size_t count) {
  std::istringstream in(line);
  for (std::string word; std::getline(in, word, ' ');) {
    if (!word.empty() && word[0] == '/') word[0] = '-';
    for (char& c : word) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    for (size_t i = 0; i < count; ++i) {
      if (word == words[i]) return true;
    }
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string line(reinterpret_cast<const char*>(data), size);
  CParseArg parser;
  if (parser.Parse_Arg(line) == 1) {
    if (parser.m_cOption == 'S' &&
        (parser.m_strFile.size() > 255 || parser.m_strWpReg.size() > 39 ||
         parser.m_strPpReg.size() > 39 || parser.m_strCodeMode.size() > 39)) {
      abort();
    }
    static const char* const kErase[] = {"-E", "-ERASE"};
    static const char* const kEraseNoReset[] = {"-C"};
    if (parser.m_cOption == 'E' && !HoldsWord(line, kErase, 2)) abort();
    if (parser.m_cOption == 'C' && !HoldsWord(line, kEraseNoReset, 1)) abort();
  }
  int32_t value = 0;
  CParseArg::ParseNumber(line, &value);
  const LeadingOptions options = SplitLeadingOptions(line);
  if (line.find(options.command) == std::string::npos) abort();
  return 0;
}
