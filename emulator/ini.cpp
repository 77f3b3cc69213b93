/*
 * Holds an INI text as a flat list of lines and edits it in place, so that lines nobody changed
 * can be written back from their stored text. Parse fills the list, Set, AddSection and Remove
 * change it, and Serialize joins it again. Lookups go through two maps from folded names to
 * positions in the list, built on the first lookup after positions have changed. Because const
 * lookups may build those maps, threads that share a document need a lock even for reading.
 */
#include "emulator/ini.h"

#include <cctype>
#include <unordered_set>

namespace qshub::emu {
namespace {

char FoldChar(char c) {
  // Only A to Z change, whatever the locale; bytes of non-ASCII letters pass through and must
  // match exactly.
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string EntryKey(std::string_view section, std::string_view key) {
  std::string k = FoldCase(section);
  // Without a separator, section "ab" with key "c" and section "a" with key "bc" would both give
  // "abc".
  k += '\n';  // no name holds a line break
  k += FoldCase(key);
  return k;
}

}  // namespace

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (FoldChar(a[i]) != FoldChar(b[i])) return false;
  }
  return true;
}

std::string FoldCase(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = FoldChar(c);
  return out;
}

std::string Trim(std::string_view s) {
  // [b, e) shrinks from both ends; for all-blank input b meets e and the result is empty.
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return std::string(s.substr(b, e - b));
}

bool IniDocument::Parse(std::string_view text, std::string* error) {
  // Everything is collected in locals and moved in at the end, so a failed parse leaves the
  // document as it was.
  std::vector<Line> lines;
  std::string current;
  bool in_section = false;
  std::unordered_set<std::string> sections_seen, entries_seen;
  size_t pos = 0;
  int number = 0;
  auto fail = [&](const std::string& what) {
    if (error) *error = "line " + std::to_string(number) + ": " + what;
    return false;
  };
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    // The last line may lack its line break. Text that ends in one yields no extra empty line,
    // since pos then equals the size.
    if (end == std::string_view::npos) end = text.size();
    std::string_view raw = text.substr(pos, end - pos);
    pos = end + 1;
    ++number;
    // The carriage return is not stored, so Serialize ends such a line with a bare line feed.
    if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
    Line line;
    line.text = std::string(raw);
    std::string t = Trim(raw);
    // Comments take whole lines only: "a=1 ; x" gives the value "1 ; x".
    if (t.empty() || t[0] == ';' || t[0] == '#') {
      lines.push_back(std::move(line));
      continue;
    }
    if (t[0] == '[') {
      // A lone "[" fails here too, so the size is at least 2 and the subtraction below cannot
      // wrap.
      if (t.back() != ']') return fail("section header without ']'");
      std::string name = Trim(std::string_view(t).substr(1, t.size() - 2));
      if (name.empty()) return fail("empty section name");
      if (!sections_seen.insert(FoldCase(name)).second)
        return fail("section [" + name + "] appears twice");
      line.kind = Kind::kSection;
      line.section = name;
      current = name;
      in_section = true;
      lines.push_back(std::move(line));
      continue;
    }
    // The first '=' splits the line, so "a=b=c" gives key "a" and value "b=c". An empty value is
    // accepted.
    size_t eq = t.find('=');
    if (eq == std::string::npos) return fail("expected key=value, found \"" + t + "\"");
    if (!in_section) return fail("key=value before the first section");
    std::string key = Trim(std::string_view(t).substr(0, eq));
    if (key.empty()) return fail("empty key");
    if (!entries_seen.insert(EntryKey(current, key)).second)
      return fail("key " + key + " appears twice in [" + current + "]");
    line.kind = Kind::kEntry;
    line.section = current;
    line.key = key;
    line.value = Trim(std::string_view(t).substr(eq + 1));
    lines.push_back(std::move(line));
  }
  lines_ = std::move(lines);
  // The index still holds positions in the old list.
  index_valid_ = false;
  return true;
}

std::string IniDocument::Serialize() const {
  std::string out;
  for (const Line& l : lines_) {
    // A changed line is rebuilt from its fields and loses its spacing: "port = 4" set to 5 comes
    // out as "port=5".
    if (!l.dirty) {
      out += l.text;
    } else if (l.kind == Kind::kSection) {
      out += "[" + l.section + "]";
    } else {
      out += l.key + "=" + l.value;
    }
    out += '\n';
  }
  return out;
}

std::vector<std::string> IniDocument::Sections() const {
  std::vector<std::string> out;
  for (const Line& l : lines_)
    if (l.kind == Kind::kSection) out.push_back(l.section);
  return out;
}

bool IniDocument::HasSection(std::string_view section) const {
  return FindSection(section) >= 0;
}

std::vector<std::pair<std::string, std::string>> IniDocument::Entries(
    std::string_view section) const {
  std::vector<std::pair<std::string, std::string>> out;
  // A section appears once, and its entries stand between its header and the next one.
  const int s = FindSection(section);
  if (s < 0) return out;
  for (size_t i = static_cast<size_t>(s) + 1; i < lines_.size(); ++i) {
    const Line& l = lines_[i];
    if (l.kind == Kind::kSection) break;
    if (l.kind == Kind::kEntry) out.emplace_back(l.key, l.value);
  }
  return out;
}

std::optional<std::string> IniDocument::Get(std::string_view section, std::string_view key) const {
  int i = FindEntry(section, key);
  if (i < 0) return std::nullopt;
  return lines_[static_cast<size_t>(i)].value;
}

int IniDocument::LineOf(std::string_view section, std::string_view key) const {
  // Parse refuses empty keys, so an empty key can stand for the section header.
  int i = key.empty() ? FindSection(section) : FindEntry(section, key);
  return i < 0 ? 0 : i + 1;
}

void IniDocument::AddSection(std::string_view section) {
  if (FindSection(section) >= 0) return;
  // A blank line sets the new header apart, unless the document is empty or already ends in one.
  if (!lines_.empty() &&
      (lines_.back().kind != Kind::kOther || !Trim(lines_.back().text).empty())) {
    Line blank;
    lines_.push_back(blank);
  }
  Line l;
  l.kind = Kind::kSection;
  l.section = std::string(section);
  l.dirty = true;
  lines_.push_back(std::move(l));
  index_valid_ = false;
}

void IniDocument::Set(std::string_view section, std::string_view key, std::string_view value) {
  int i = FindEntry(section, key);
  if (i >= 0) {
    Line& l = lines_[static_cast<size_t>(i)];
    // An equal value leaves the line's original text in use. The index stays valid either way, as
    // no line moves.
    if (l.value != value) {
      l.value = std::string(value);
      l.dirty = true;
    }
    return;
  }
  AddSection(section);
  // Insert after the last entry of the section, or right after its header.
  int s = FindSection(section);
  // With the header at 4, entries at 5 and 6, a blank at 7 and the next header at 8, at ends as 7,
  // so the new key goes before the blank.
  size_t at = static_cast<size_t>(s) + 1;
  for (size_t k = at; k < lines_.size() && lines_[k].kind != Kind::kSection; ++k)
    if (lines_[k].kind == Kind::kEntry) at = k + 1;
  Line l;
  l.kind = Kind::kEntry;
  // The header's spelling is kept, not the caller's.
  l.section = lines_[static_cast<size_t>(s)].section;
  l.key = std::string(key);
  l.value = std::string(value);
  l.dirty = true;
  lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(at), std::move(l));
  index_valid_ = false;
}

bool IniDocument::Remove(std::string_view section, std::string_view key) {
  int i = FindEntry(section, key);
  if (i < 0) return false;
  // Only the entry's own line goes; comments around it stay.
  lines_.erase(lines_.begin() + i);
  index_valid_ = false;
  return true;
}

void IniDocument::BuildIndex() const {
  if (index_valid_) return;
  section_index_.clear();
  entry_index_.clear();
  for (size_t i = 0; i < lines_.size(); ++i) {
    const Line& l = lines_[i];
    if (l.kind == Kind::kSection) {
      section_index_.emplace(FoldCase(l.section), static_cast<int>(i));
    } else if (l.kind == Kind::kEntry) {
      entry_index_.emplace(EntryKey(l.section, l.key), static_cast<int>(i));
    }
  }
  index_valid_ = true;
}

// Returns a position in lines_, or -1; it holds only until a line is inserted or erased.
int IniDocument::FindEntry(std::string_view section, std::string_view key) const {
  BuildIndex();
  auto it = entry_index_.find(EntryKey(section, key));
  return it == entry_index_.end() ? -1 : it->second;
}

int IniDocument::FindSection(std::string_view section) const {
  BuildIndex();
  auto it = section_index_.find(FoldCase(section));
  return it == section_index_.end() ? -1 : it->second;
}

}  // namespace qshub::emu
