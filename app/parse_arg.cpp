#include "app/parse_arg.h"

#include <cctype>
#include <climits>

#include "config/ic_type_ini.h"
#include "console/console_write.h"
#include "devices/device_selection.h"
#include "diag/trace_log.h"
#include "files/file_helpers.h"
#include "hubaccess/notify.h"
#include "platform/files.h"

namespace {

// Longest tokens accepted, in characters; a longer one rejects the whole option instead of being
// cut short.
constexpr size_t kScalerFileCapacity = 255;
constexpr size_t kScalerTextCapacity = 39;

// Keeps the length, so an offset found in the upper-case copy also fits the original line.
std::string UpperAscii(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

bool IsScanSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Option words whose leading "/" stands for "-".
bool IsSlashOptionWord(const std::string& upperWord) {
  static const char* const kWords[] = {"/W", "/R", "/T", "/I", "/V", "/E", "/ERASE", "/C",
                                       "/H", "/S", "/M", "/?", "/A", "/P", "/SILENT"};
  for (const char* word : kWords) {
    if (upperWord == word) return true;
  }
  return false;
}

// The word of the line that starts at `pos`, up to the next blank.
std::string WordAt(const std::string& line, size_t pos) {
  const size_t end = line.find(' ', pos);
  return line.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
}

// Erasing destroys what a unit holds, so its commands are taken only as typed
// in full: a word that merely begins like one (-check, -config, -exit) is a
// typing error, never an erase, and so is a line that holds one beside an
// erase command. The position of the first such word in the upper-case line
// (after its blank), npos when there is none.
size_t FirstPartialEraseWord(const std::string& upper) {
  for (size_t pos = upper.find(" -"); pos != std::string::npos; pos = upper.find(" -", pos + 1)) {
    const std::string word = WordAt(upper, pos + 1);
    if (word.size() < 2 || (word[1] != 'E' && word[1] != 'C')) continue;
    if (word != "-E" && word != "-ERASE" && word != "-C") return pos + 1;
  }
  return std::string::npos;
}

}  // namespace

std::string CParseArg::NormaliseOptionSlashes(const std::string& line) {
  std::string result = line;
  size_t i = 0;
  while (i < result.size()) {
    if (result[i] == ' ') {
      ++i;
      continue;
    }
    size_t end = result.find(' ', i);
    if (end == std::string::npos) end = result.size();
    if (result[i] == '/' && IsSlashOptionWord(UpperAscii(result.substr(i, end - i)))) {
      result[i] = '-';
    }
    i = end;
  }
  return result;
}

int CParseArg::Parse_Arg(const std::string& line) {
  TraceScope scope("CParseArg::Parse_Arg", 1);
  TraceLine(scope, "Cmd Line: %s\n", line.c_str());
  // The added blank lets an option at the very start match the patterns, which begin with one.
  const std::string s = NormaliseOptionSlashes(" " + line);
  const int result = (g_nCustomizeSilence == 1) ? 0 : (ParseOptions(s) ? 1 : 0);
  scope.Exit();
  return result;
}

bool CParseArg::ParseOptions(const std::string& s) {
  const std::string u = UpperAscii(s);
  const std::string& o = s;

  struct Pattern {
    const char* text;
    char letter;
  };
  static const Pattern kPatterns[] = {
      {" -W ", 'W'}, {" -SILENT", 'W'}, {" -R ", 'R'}, {" -T ", 'T'}, {" -I ", 'I'}, {" -V ", 'V'},
      {" -E", 'E'},  {" -C", 'C'},      {" -H", 'H'},  {" -S ", 'S'}, {" -M", 'M'},  {" -?", 'H'},
  };
  for (const Pattern& pattern : kPatterns) {
    const std::string text = pattern.text;
    const size_t pos = u.find(text);
    if (pos == std::string::npos) continue;
    if (pattern.letter == 'E' || pattern.letter == 'C') {
      const size_t partial = FirstPartialEraseWord(u);
      if (partial != std::string::npos) {
        m_strRejected = WordAt(o, partial) + " is not a command (erase is -e, -erase or -c)";
        return false;
      }
    }
    m_cOption = static_cast<uint8_t>(pattern.letter);
    if (text == " -SILENT") {
      FindFirstBin();
      return true;
    }
    if (text == " -S ") return ParseScalerOption(u, o);
    if (text.size() == 4) {
      // The whole rest of the line is the file, further options included.
      m_strFile = o.substr(pos + 4);
    }
    return true;
  }
  return false;
}

// Scans " -S %s -A %s -P %s -M %s" from the start of the upper-case line the
// way the C library's scanner does, and cuts each token from the original
// line at the same position so that the file name keeps its case.
bool CParseArg::ParseScalerOption(const std::string& u, const std::string& o) {
  static const char kFormat[] = " -S %s -A %s -P %s -M %s";
  const size_t capacities[4] = {kScalerFileCapacity, kScalerTextCapacity, kScalerTextCapacity,
                                kScalerTextCapacity};
  std::string* targets[4] = {&m_strFile, &m_strWpReg, &m_strPpReg, &m_strCodeMode};
  std::string tokens[4];
  int converted = 0;
  size_t in = 0;
  // " -s Fw.bin -a 0x10 -p 2 -m 1" gives the tokens Fw.bin, 0x10, 2 and 1. The first literal that
  // differs ends the scan but keeps the tokens found so far.
  for (const char* f = kFormat; *f != '\0'; ++f) {
    if (*f == ' ') {
      while (in < u.size() && IsScanSpace(u[in])) ++in;
    } else if (*f == '%') {
      ++f;  // the 's'
      while (in < u.size() && IsScanSpace(u[in])) ++in;
      const size_t start = in;
      while (in < u.size() && !IsScanSpace(u[in])) ++in;
      if (in == start) break;
      if (in - start > capacities[converted]) return false;
      tokens[converted] = o.substr(start, in - start);
      ++converted;
    } else {
      if (in >= u.size() || u[in] != *f) break;
      ++in;
    }
  }
  if (converted == 0) return false;
  // Sets all four, so a missing token becomes empty and later fails in ParseNumber instead of
  // keeping an older value.
  for (int i = 0; i < 4; ++i) *targets[i] = tokens[i];
  return true;
}

void CParseArg::FindFirstBin() {
  // Cleared first, so that a folder without a match leaves no earlier file name behind.
  m_strFile.clear();
  const std::string folder = GetModuleDir();
  for (const platform::FolderEntry& entry : platform::ListFolder(folder, "*.bin")) {
    // A folder that happens to be named *.bin is no firmware file.
    if (entry.isDirectory) continue;
    m_strFile = folder + entry.name;
    return;
  }
}

int CParseArg::Excute_Arg() {
  TraceScope scope("CParseArg::Excute_Arg", 1);
  // RunConsole ignores this result; the exit status comes from g_dwErrorCode.
  const int result = (g_nCustomizeSilence == 1) ? 0 : RunOption();
  TraceLine(scope, "g_dwErrorCode return : %d\n", static_cast<int>(g_dwErrorCode));
  scope.Exit();
  return result;
}

int CParseArg::RunOption() {
  switch (m_cOption) {
    case 'C':
    case 'E':
    case 'I':
    case 'M':
    case 'R':
    case 'T':
    case 'V':
    case 'W':
      return RunDeviceCommand(static_cast<char>(m_cOption), m_strFile, m_pOutcome);
    case 'S': {
      int32_t wp = 0, pp = 0, mode = 0;
      if (ParseNumber(m_strWpReg, &wp) && ParseNumber(m_strPpReg, &pp) &&
          ParseNumber(m_strCodeMode, &mode)) {
        return RunScalarCommand(m_strFile, wp, pp, mode, m_pOutcome);
      }
      // Nothing ran: the caller treats it as the bad command line it is.
      m_strRejected = "Input parameters are not  hexadecimal value or decimal value ";
      return 0;
    }
    default:
      ShowHelp();
      return 0;
  }
}

// Stops at the first character that is no digit and ignores the rest, so "12ab" gives 12. Without
// a leading digit, as in "-5", it returns false and leaves *value alone.
bool CParseArg::ParseNumber(const std::string& text, int32_t* value) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  // Unsigned, so that too many digits wrap modulo 2^32 instead of overflowing a signed type.
  uint32_t result = 0;
  auto isHex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
  auto isDec = [](char c) { return c >= '0' && c <= '9'; };
  // A bare "0x" has no hex digit after it, so it takes the decimal branch and gives 0.
  if (i + 2 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X') &&
      isHex(text[i + 2])) {
    for (i += 2; i < text.size() && isHex(text[i]); ++i) {
      const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(text[i])));
      result = result * 16u + static_cast<uint32_t>(isDec(c) ? c - '0' : c - 'a' + 10);
    }
  } else if (i < text.size() && isDec(text[i])) {
    for (; i < text.size() && isDec(text[i]); ++i) {
      result = result * 10u + static_cast<uint32_t>(text[i] - '0');
    }
  } else {
    return false;
  }
  *value = static_cast<int32_t>(result);
  return true;
}

const char* CParseArg::UsageText() {
  return "usage:\n"
         "-w file.bin : Write the data in the binary file to EFUSE/EEPROM/FLASH.\n"
         "-r file.bin : Hub the EFUSE/EEPROM/FLASH data into the binary file.\n"
         "-t file.bin : Hub the EFUSE/EEPROM/FLASH data into the text file.\n"
         "-e          : Erase EEPROM/FLASH data of reader.\n"
         "-c          : Erase EEPROM/FLASH data of reader. (no reset)\n"
         "-m          : Check Port whether exist device.\n";
}

void CParseArg::ShowUsage() {
  ConsoleWrite(UsageText(), false, 2);
}

const char* CParseArg::CompanionLines() {
  return "-v file.bin : Compare the EFUSE/EEPROM/FLASH data with the binary file.\n"
         "-s file.bin -a wp -p pp -m mode : Update the display scaler behind the hub.\n"
         "-silent     : Write the first *.bin file of the program folder.\n"
         "-i file.bin : Accepted; answers Not Support!.\n"
         "-h, -?      : This text.\n"
         "Before the command (everything after -w, -r, -t, -v is the file name):\n"
         "--list          : List every hub the library sees and exit.\n"
         "--at LOCATION   : Work on the hub at LOCATION only (bus-port.port, e.g. 2-1.4).\n"
         "--json          : Print the result as one JSON object on standard output.\n"
         "--version       : Print the version and exit.\n"
         "-e, -erase and -c erase an EEPROM, and are taken only as typed in full.\n"
         "Not Support! answers: -e and -c on FLASH or EFUSE, -m and -s on EEPROM or EFUSE.\n"
         "Exit status: 0 success, 64 bad command line, else the low byte of the error\n"
         "number (1 when that is 0); see ambrevo(1).\n";
}

void CParseArg::ShowHelp() {
  ShowUsage();
  ConsoleWrite(CompanionLines(), false, 0);
}
