// The command-line front end: turns the command-line text into one option
// letter with its arguments, and runs it through the device object.
#pragma once

#include <cstdint>
#include <string>

struct ConsoleOutcome;

class CParseArg {
 public:
  // 1 when a command was recognised and stored, 0 otherwise.
  int Parse_Arg(const std::string& line);
  // Runs the recognised command; only after Parse_Arg returned 1.
  int Excute_Arg();

  // The usage text, exactly as it always was; ShowUsage prints it.
  static const char* UsageText();
  static void ShowUsage();
  // The lines the usage text leaves out: the other commands, the options
  // that go before the command, exit statuses.
  static const char* CompanionLines();
  // The usage text followed by its companion lines (-h).
  static void ShowHelp();
  // Decimal, or hexadecimal after "0x", after optional leading blanks.
  static bool ParseNumber(const std::string& text, int32_t* value);
  // Turns "/" into "-" where it begins an option word, leaving paths alone.
  static std::string NormaliseOptionSlashes(const std::string& line);

  uint8_t m_cOption = 255;
  std::string m_strFile;
  std::string m_strWpReg;
  std::string m_strPpReg;
  std::string m_strCodeMode;
  // Why the line is a bad command line, when Parse_Arg or Excute_Arg found it
  // to be one: a word that only begins like an erase command, scaler values
  // that are not numbers. Empty otherwise.
  std::string m_strRejected;
  // When set, the command fills it (device_selection.h).
  ConsoleOutcome* m_pOutcome = nullptr;

 private:
  bool ParseOptions(const std::string& s);
  bool ParseScalerOption(const std::string& upper, const std::string& original);
  int RunOption();
  void FindFirstBin();
};
