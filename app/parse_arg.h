// The command-line front end: turns the command-line text into one option
// letter with its arguments, and runs it through the device object.
#pragma once

#include <cstdint>
#include <string>

class CParseArg {
 public:
  // 1 when a command was recognised and stored, 0 otherwise.
  int Parse_Arg(const std::string& line);
  // Runs the recognised command; only after Parse_Arg returned 1.
  int Excute_Arg();

  static void ShowUsage();
  // Decimal, or hexadecimal after "0x", after optional leading blanks.
  static bool ParseNumber(const std::string& text, int32_t* value);
  // Turns "/" into "-" where it begins an option word, leaving paths alone.
  static std::string NormaliseOptionSlashes(const std::string& line);

  uint8_t m_cOption = 255;
  std::string m_strFile;
  std::string m_strWpReg;
  std::string m_strPpReg;
  std::string m_strCodeMode;

 private:
  bool ParseOptions(const std::string& s);
  bool ParseScalerOption(const std::string& upper, const std::string& original);
  int RunOption();
  void FindFirstBin();
};
