#include "config/ini_file.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "platform/console.h"
#include "platform/files.h"

namespace {

char FoldByte(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool IsCSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Goes beyond hex ('g' is 16, 'z' is 35); the caller compares the result with its base.
int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return -1;
}

bool IsPrintableAscii(unsigned char c) {
  return c >= 0x20 && c <= 0x7E;
}

}  // namespace

// Skips white space, takes one optional sign, picks the base from the prefix and reads digits
// until one does not fit. "0x1F" gives 31, "010" gives 8, "08" gives 0 because 8 is no octal
// digit, and "12abc" gives 12. Text without a leading number gives 0.
uint32_t ParseIniNumber(const std::string& text) {
  const size_t n = text.size();
  size_t i = 0;
  while (i < n && IsCSpace(text[i])) ++i;
  bool negative = false;
  if (i < n && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  int base = 10;
  if (i < n && text[i] == '0') {
    // "0x" counts as a prefix only when a hex digit follows; otherwise the 0
    // is read on its own and the number ends at the 'x'.
    const bool hex = i + 2 < n && (text[i + 1] == 'x' || text[i + 1] == 'X') &&
                     DigitValue(text[i + 2]) >= 0 && DigitValue(text[i + 2]) < 16;
    if (hex) {
      base = 16;
      i += 2;
    } else {
      base = 8;
    }
  }
  uint64_t value = 0;
  bool overflow = false;
  for (; i < n; ++i) {
    const int digit = DigitValue(text[i]);
    if (digit < 0 || digit >= base) break;
    if (!overflow) {
      value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
      // Before each step value is at most 0xFFFFFFFF, so times 16 plus 15 still fits in 64 bits.
      // Once set, the remaining digits are passed over.
      overflow = value > 0xFFFFFFFFull;
    }
  }
  // Comes before the sign, so "-4294967296" gives 4294967295 as well.
  if (overflow) return 0xFFFFFFFFu;
  const auto v = static_cast<uint32_t>(value);
  return negative ? 0u - v : v;
}

namespace {
// No settings file or profile comes near this; a larger one is not read.
constexpr uint64_t kLargestIniBytes = 16u << 20;
}  // namespace

CIniFile::CIniFile(std::string path) : path_(std::move(path)) {}

CIniFile::~CIniFile() = default;

std::string CIniFile::FoldCase(const std::string& text) {
  std::string folded = text;
  for (char& c : folded) c = FoldByte(c);
  return folded;
}

bool CIniFile::Load() {
  stoppedEarly_ = false;
  std::vector<uint8_t> data;
  std::string problem;
  if (!platform::ReadWholeFile(path_, &data, kLargestIniBytes, &problem)) {
    // A file that is there but cannot be read must not be replaced by the
    // little that is in memory.
    stoppedEarly_ = platform::PathExists(path_);
    // A FIFO, a device or a folder under an INI name is said, not waited on.
    if (stoppedEarly_) platform::WriteStderr(problem + "\n");
    return false;
  }
  return LoadFromBytes(std::string(data.begin(), data.end()));
}

bool CIniFile::LoadFromBytes(const std::string& bytes) {
  stoppedEarly_ = false;
  droppedLines_ = false;
  // Entries in front of the first "[" line go to a section with an empty name, which ToText writes
  // as "[]".
  std::string currentSection;
  size_t start = 0;
  while (start < bytes.size()) {
    size_t end = bytes.find('\n', start);
    if (end == std::string::npos) end = bytes.size();
    const size_t lineStart = start;
    size_t length = end - start;
    start = end + 1;
    // CR LF and LF both end a line.
    if (length > 0 && bytes[lineStart + length - 1] == '\r') --length;
    if (length == 0) continue;
    const auto first = static_cast<unsigned char>(bytes[lineStart]);
    // Only the first byte is tested, so a line indented with a tab stops the load, while later
    // bytes may hold anything. A UTF-8 byte order mark starts with 0xEF, which the message prints
    // as -17.
    if (!IsPrintableAscii(first)) {
      char message[40];
      std::snprintf(message, sizeof message, "Failing on char %d\n",
                    static_cast<int>(static_cast<signed char>(first)));
      platform::WriteStdout(message);
      stoppedEarly_ = true;
      return false;
    }
    ParseLine(bytes.substr(lineStart, length), currentSection);
  }
  return !sections_.empty();
}

// currentSection carries the section's name, not its index, from line to line. After a second
// "[A]" the entries therefore land in the first section A, because SetString looks the name up
// afresh.
void CIniFile::ParseLine(const std::string& line, std::string& currentSection) {
  // The first of the four marks decides the kind of line; later marks are
  // plain bytes of the name, value or comment.
  const size_t p = line.find_first_of(";#[=");
  if (p == std::string::npos) {
    SetString(currentSection, line, std::string(), true);
    return;
  }
  switch (line[p]) {
    case '=':
      // "=" alone is saved as an empty line, which the next load skips.
      if (line.size() == 1) droppedLines_ = true;
      // "a=b=c" gives the name "a" and the value "b=c". A repeated name keeps its first place and
      // takes the later value.
      SetString(currentSection, line.substr(0, p), line.substr(p + 1), true);
      break;
    case ';':
    case '#':
      if (p > 0) droppedLines_ = true;
      if (sections_.empty()) {
        AddHeaderComment(line.substr(p + 1));
      } else {
        AddSectionComment(currentSection, line.substr(p + 1));
      }
      break;
    default: {  // '['
      // The last bracket closes the name, so "[a]b]" names the section "a]b".
      const size_t q = line.rfind(']');
      if (q == std::string::npos || q <= p) {
        droppedLines_ = true;
        return;
      }
      currentSection = line.substr(p + 1, q - p - 1);
      AppendSection(currentSection);
      break;
    }
  }
}

// A section A with the comment " x" and the entry k=1 becomes "[A]", "; x", "k=1" and an empty
// line, each ended by CR LF. Comments come out before the entries, and with ";" even when read
// with "#".
std::string CIniFile::ToText() const {
  std::string text;
  for (const auto& comment : headerComments_) text += ";" + comment + "\r\n";
  if (!headerComments_.empty()) text += "\r\n";
  for (size_t i = 0; i < sections_.size(); ++i) {
    const IniSection& section = sections_[i];
    text += "[" + sectionNames_[i] + "]\r\n";
    for (const auto& comment : section.comments) text += ";" + comment + "\r\n";
    for (size_t j = 0; j < section.entryNames.size(); ++j) {
      text += section.entryNames[j];
      if (!section.entryValues[j].empty()) text += "=" + section.entryValues[j];
      text += "\r\n";
    }
    text += "\r\n";
  }
  return text;
}

bool CIniFile::Save() const {
  const std::string text = ToText();
  // The settings are saved at every exit, mostly unchanged: a file that
  // already holds the text is left alone, without the flush to disk that a
  // replacement costs each console command.
  std::vector<uint8_t> current;
  if (platform::ReadWholeFile(path_, &current) && current.size() == text.size() &&
      std::equal(current.begin(), current.end(), text.begin(),
                 [](uint8_t a, char b) { return a == static_cast<uint8_t>(b); })) {
    return true;
  }
  return platform::ReplaceFile(path_, text.data(), text.size());
}

void CIniFile::Clear() {
  sections_.clear();
  sectionNames_.clear();
  headerComments_.clear();
  sectionIndex_.clear();
  entryIndex_.clear();
}

int32_t CIniFile::FindSection(const std::string& section) const {
  const auto it = sectionIndex_.find(FoldCase(section));
  return it == sectionIndex_.end() ? NPOS : it->second;
}

int32_t CIniFile::FindEntry(int32_t section, const std::string& entry) const {
  if (section < 0 || section >= SectionCount()) return NPOS;
  const FirstByName& names = entryIndex_[static_cast<size_t>(section)];
  const auto it = names.find(FoldCase(entry));
  return it == names.end() ? NPOS : it->second;
}

int32_t CIniFile::AppendSection(const std::string& section) {
  const int32_t i = SectionCount();
  sectionNames_.push_back(section);
  sections_.emplace_back();
  entryIndex_.emplace_back();
  // A later section of the same name is kept but never found by name.
  sectionIndex_.emplace(FoldCase(section), i);
  return i;
}

bool CIniFile::SetString(const std::string& section, const std::string& entry,
                         const std::string& value, bool create) {
  int32_t i = FindSection(section);
  if (i == NPOS) {
    if (!create) return false;
    i = AppendSection(section);
  }
  IniSection& target = sections_[static_cast<size_t>(i)];
  const int32_t j = FindEntry(i, entry);
  if (j == NPOS) {
    if (!create) return false;
    entryIndex_[static_cast<size_t>(i)].emplace(FoldCase(entry),
                                                static_cast<int32_t>(target.entryNames.size()));
    target.entryNames.push_back(entry);
    target.entryValues.push_back(value);
  } else {
    target.entryValues[static_cast<size_t>(j)] = value;
  }
  return true;
}

std::string CIniFile::GetString(const std::string& section, const std::string& entry,
                                const std::string& defaultValue) const {
  return GetString(FindSection(section), entry, defaultValue);
}

std::string CIniFile::GetString(int32_t section, const std::string& entry,
                                const std::string& defaultValue) const {
  const int32_t j = FindEntry(section, entry);
  if (j == NPOS) return defaultValue;
  // A found entry proves that section is a valid index. An entry with an empty value returns that
  // empty text, not the default.
  return sections_[static_cast<size_t>(section)].entryValues[static_cast<size_t>(j)];
}

int32_t CIniFile::GetInt(const std::string& section, const std::string& entry,
                         int32_t defaultValue) const {
  return GetInt(FindSection(section), entry, defaultValue);
}

// The default -1 becomes "-1", parses to 4294967295 and returns as -1. A present entry without a
// number, such as "abc", gives 0 rather than the default.
int32_t CIniFile::GetInt(int32_t section, const std::string& entry, int32_t defaultValue) const {
  // The default goes through the same text rule as a stored value.
  char text[16];
  std::snprintf(text, sizeof text, "%d", defaultValue);
  return static_cast<int32_t>(ParseIniNumber(GetString(section, entry, text)));
}

// A stored 2 comes back as 2 and a stored "true" as 0, so test for nonzero, not for 1.
int32_t CIniFile::GetFlag(const std::string& section, const std::string& entry,
                          bool defaultValue) const {
  return GetInt(section, entry, defaultValue ? 1 : 0);
}

void CIniFile::AddHeaderComment(const std::string& text) {
  headerComments_.push_back(text);
}

bool CIniFile::AddSectionComment(const std::string& section, const std::string& text) {
  const int32_t i = FindSection(section);
  if (i == NPOS) return false;
  sections_[static_cast<size_t>(i)].comments.push_back(text);
  return true;
}
