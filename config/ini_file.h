// CIniFile: one INI file held in memory. The engine is literal: names, values
// and comments keep every byte as found (no trimming, no escapes, no inline
// comments), names match without ASCII case, and Save rewrites the whole file
// in one normal form. These rules are part of the file format that the tool's
// users write, so they must not be "improved".
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

struct IniSection {
  std::vector<std::string> entryNames;
  std::vector<std::string> entryValues;  // parallel to entryNames
  std::vector<std::string> comments;
};

class CIniFile {
 public:
  // Returned by every lookup that finds nothing.
  static constexpr int32_t NPOS = -1;

  explicit CIniFile(std::string path = std::string());
  // Never writes the file.
  virtual ~CIniFile();
  CIniFile(const CIniFile&) = default;
  CIniFile& operator=(const CIniFile&) = default;

  // Maps A-Z to a-z and leaves every other byte alone.
  static std::string FoldCase(const std::string& text);

  void SetPath(const std::string& path) { path_ = path; }
  const std::string& GetPath() const { return path_; }

  // Reads the file at the path and merges it into the content (the content is
  // not cleared first). Stops with false at a line whose first byte is not
  // printable ASCII, after printing "Failing on char <byte>"; what was read up
  // to there stays. Otherwise true when at least one section exists.
  bool Load();
  // The parser of Load on bytes already in memory.
  bool LoadFromBytes(const std::string& bytes);
  // True after a Load that did not read the whole file: it stopped at a
  // non-printable first byte, or the file exists but could not be read. Such
  // content must not be written back over the file, or its unread lines would
  // be lost.
  bool LoadStoppedEarly() const { return stoppedEarly_; }
  // True after a Load that met a line the normal form cannot give back: a
  // "[" line without a closing "]" after it, bytes in front of a comment
  // mark, or a line "=" alone. Writing the content back would drop them.
  bool LoadDroppedLines() const { return droppedLines_; }

  // Writes the content in normal form, replacing the file in one step (a
  // temporary file renamed over it, keeping its permissions). False when the
  // file is read-only or cannot be written; the content is unchanged. A file
  // that already holds exactly that text is not written again.
  bool Save() const;
  // The text Save writes.
  std::string ToText() const;

  // Empties the content; the path stays.
  void Clear();

  int32_t FindSection(const std::string& section) const;
  // NPOS also when `section` is not a valid section index.
  int32_t FindEntry(int32_t section, const std::string& entry) const;
  // Always adds a section, even when one of that name exists.
  int32_t AppendSection(const std::string& section);

  // Replaces the value of an existing entry (name form kept) or, with
  // `create`, appends the section and/or entry. False when something is
  // missing and `create` is false.
  bool SetString(const std::string& section, const std::string& entry, const std::string& value,
                 bool create);

  std::string GetString(const std::string& section, const std::string& entry,
                        const std::string& defaultValue) const;
  std::string GetString(int32_t section, const std::string& entry,
                        const std::string& defaultValue) const;
  // The value as an unsigned number with automatic base (0x.. hex, 0.. octal),
  // returned as its 32 bits. An entry with an empty value reads as 0.
  int32_t GetInt(const std::string& section, const std::string& entry, int32_t defaultValue) const;
  int32_t GetInt(int32_t section, const std::string& entry, int32_t defaultValue) const;
  // GetInt with the default 1 or 0; the value is returned as read.
  int32_t GetFlag(const std::string& section, const std::string& entry, bool defaultValue) const;

  void AddHeaderComment(const std::string& text);
  // Appends to the first section of that name; false when there is none.
  bool AddSectionComment(const std::string& section, const std::string& text);

  // Read access to the content, in file order.
  int32_t SectionCount() const { return static_cast<int32_t>(sections_.size()); }
  const std::vector<std::string>& SectionNames() const { return sectionNames_; }
  const std::vector<IniSection>& Sections() const { return sections_; }
  const std::vector<std::string>& HeaderComments() const { return headerComments_; }

 private:
  void ParseLine(const std::string& line, std::string& currentSection);

  std::string path_;
  std::vector<IniSection> sections_;
  std::vector<std::string> sectionNames_;  // parallel to sections_
  std::vector<std::string> headerComments_;
  // Folded name -> the first section or entry of that name, so that a load stays linear in the
  // file's length: every line looks its section and name up.
  using FirstByName = std::unordered_map<std::string, int32_t>;
  FirstByName sectionIndex_;
  std::vector<FirstByName> entryIndex_;  // parallel to sections_
  bool stoppedEarly_ = false;
  bool droppedLines_ = false;
};

// The number rule of GetInt on a text: C strtoul with base 0 on a 32-bit
// unsigned long (overflow gives 4294967295, a minus sign negates modulo 2^32).
uint32_t ParseIniNumber(const std::string& text);
