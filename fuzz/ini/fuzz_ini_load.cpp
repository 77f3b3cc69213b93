// Feeds arbitrary bytes to the INI parser of CIniFile::Load and checks that
// the normal form is stable: what a saved file reads back as saves again byte
// for byte. Inputs that once broke the parser are kept in seeds/.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "config/ini_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CIniFile first;
  first.LoadFromBytes(std::string(reinterpret_cast<const char*>(data), size));
  const std::string once = first.ToText();

  // The first save may still drop an entry with neither name nor value; from
  // then on the text is a fixed point.
  CIniFile second;
  second.LoadFromBytes(once);
  const std::string twice = second.ToText();
  CIniFile third;
  third.LoadFromBytes(twice);
  if (second.LoadStoppedEarly() || third.ToText() != twice) std::abort();

  // Lookups over whatever was read must stay inside the content.
  for (int32_t i = -1; i <= first.SectionCount(); ++i) {
    (void)first.GetInt(i, "x", 1);
    (void)first.FindEntry(i, std::string());
  }
  return 0;
}
