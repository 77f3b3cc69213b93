// Feeds arbitrary command-line texts to the option parser. Nothing may read
// outside its buffer, and a recognised scaler option must keep its tokens
// within their capacities.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/parse_arg.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string line(reinterpret_cast<const char*>(data), size);
  CParseArg parser;
  if (parser.Parse_Arg(line) == 1 && parser.m_cOption == 'S') {
    if (parser.m_strFile.size() > 255 || parser.m_strWpReg.size() > 39 ||
        parser.m_strPpReg.size() > 39 || parser.m_strCodeMode.size() > 39) {
      abort();
    }
  }
  int32_t value = 0;
  CParseArg::ParseNumber(line, &value);
  return 0;
}
