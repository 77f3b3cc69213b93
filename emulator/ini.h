// A small INI document that can be read, changed and written back without losing the comments
// and layout that people put into a bench.ini. Names of sections and keys match without ASCII case.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace qshub::emu {

class IniDocument {
 public:
  // Replaces the document with `text`. Returns false and names the line in `error` when a line is
  // neither blank, a comment (';' or '#'), a "[section]" nor a "key=value" inside a section, or
  // when a section or a key within a section appears twice.
  bool Parse(std::string_view text, std::string* error);

  // The document as text; untouched lines come out exactly as they were read.
  std::string Serialize() const;

  // Section names in file order, as spelt in the file.
  std::vector<std::string> Sections() const;
  bool HasSection(std::string_view section) const;

  // (key, value) pairs of a section in file order; empty when the section is missing.
  std::vector<std::pair<std::string, std::string>> Entries(std::string_view section) const;

  std::optional<std::string> Get(std::string_view section, std::string_view key) const;
  // 1-based line of a key or a section header, 0 when absent; for error messages.
  int LineOf(std::string_view section, std::string_view key = {}) const;

  // Sets a value, adding the key at the end of its section and the section at the end of the
  // document when they are missing.
  void Set(std::string_view section, std::string_view key, std::string_view value);
  // Returns whether the key was there.
  bool Remove(std::string_view section, std::string_view key);
  void AddSection(std::string_view section);

 private:
  enum class Kind { kOther, kSection, kEntry };
  struct Line {
    Kind kind = Kind::kOther;
    std::string text;     // original text, used while the line is unchanged
    std::string section;  // owning section (for entries) or the section name
    std::string key;
    std::string value;
    bool dirty = false;
  };
  int FindEntry(std::string_view section, std::string_view key) const;
  int FindSection(std::string_view section) const;
  // Lines are found through an index keyed on the folded names, so that a bench of a hundred
  // hubs costs no more per lookup than a bench of one. A change that moves lines drops it; the
  // next lookup builds it again.
  void BuildIndex() const;

  std::vector<Line> lines_;
  mutable bool index_valid_ = false;
  mutable std::unordered_map<std::string, int> section_index_;  // folded section -> line
  mutable std::unordered_map<std::string, int> entry_index_;    // folded "section\nkey" -> line
};

bool EqualsNoCase(std::string_view a, std::string_view b);
// The name with ASCII letters in lower case: the form two names that match share.
std::string FoldCase(std::string_view s);
std::string Trim(std::string_view s);

}  // namespace qshub::emu
