// One section of a shared object read from its file: found, missing, and
// every damaged or cut-short file refused without a read outside it.
#include "platform/elf_section.h"

#include <elf.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/support/temp_folder.h"

namespace {

using platform::ReadElfSection;
using platform::SectionRead;

// A small object: the file header, the section names, one section holding
// `contents`, and the table of three sections (none, names, ours) at the end.
std::vector<uint8_t> ObjectWith(const std::string& section, const std::string& contents) {
  const std::string names = std::string("\0.shstrtab\0", 11) + section + '\0';
  std::vector<uint8_t> file(sizeof(Elf64_Ehdr));
  auto append = [&](const void* bytes, size_t n) {
    const size_t at = file.size();
    file.resize(at + n);
    std::memcpy(file.data() + at, bytes, n);
    return at;
  };
  const size_t namesAt = append(names.data(), names.size());
  const size_t contentsAt = append(contents.data(), contents.size());
  Elf64_Shdr table[3] = {};
  table[1].sh_name = 1;
  table[1].sh_type = SHT_STRTAB;
  table[1].sh_offset = namesAt;
  table[1].sh_size = names.size();
  table[2].sh_name = 11;
  table[2].sh_type = SHT_PROGBITS;
  table[2].sh_offset = contentsAt;
  table[2].sh_size = contents.size();
  const size_t tableAt = append(table, sizeof table);
  Elf64_Ehdr header = {};
  std::memcpy(header.e_ident, ELFMAG, SELFMAG);
  header.e_ident[EI_CLASS] = ELFCLASS64;
  header.e_ident[EI_DATA] = ELFDATA2LSB;
  header.e_type = ET_DYN;
  header.e_shoff = tableAt;
  header.e_shentsize = sizeof(Elf64_Shdr);
  header.e_shnum = 3;
  header.e_shstrndx = 1;
  std::memcpy(file.data(), &header, sizeof header);
  return file;
}

TEST(ReadElfSection, FindsTheNamedSectionAndTellsAMissingOne) {
  testing_support::TempFolder folder;
  folder.WriteBytes("module.so", ObjectWith(".ambrevo_build", std::string("1.2-abc\0", 8)));
  std::string contents;
  EXPECT_EQ(ReadElfSection(folder / "module.so", ".ambrevo_build", &contents), SectionRead::kFound);
  EXPECT_EQ(contents, std::string("1.2-abc\0", 8));
  EXPECT_EQ(ReadElfSection(folder / "module.so", ".other", &contents), SectionRead::kNoSection);
  EXPECT_EQ(ReadElfSection(folder / "module.so", ".ambrevo", &contents), SectionRead::kNoSection)
      << "a name is matched whole";

  folder.WriteText("text.so", "not a library\n");
  EXPECT_EQ(ReadElfSection(folder / "text.so", ".ambrevo_build", &contents),
            SectionRead::kNoObject);
  EXPECT_EQ(ReadElfSection(folder / "missing.so", ".ambrevo_build", &contents),
            SectionRead::kNoObject);
}

TEST(ReadElfSection, ACutShortOrDamagedFileIsRefusedWithoutAReadOutsideIt) {
  testing_support::TempFolder folder;
  const std::vector<uint8_t> whole = ObjectWith(".ambrevo_build", "identity");
  std::string contents;
  // Every shorter file: the section table, the names or the contents reach
  // past its end.
  for (size_t length = 0; length < whole.size(); ++length) {
    folder.WriteBytes("cut.so", std::vector<uint8_t>(whole.begin(), whole.begin() + length));
    EXPECT_NE(ReadElfSection(folder / "cut.so", ".ambrevo_build", &contents), SectionRead::kFound)
        << length;
  }
  // A section whose bytes would lie past the end, and a name past its table.
  std::vector<uint8_t> damaged = whole;
  Elf64_Ehdr header;
  std::memcpy(&header, damaged.data(), sizeof header);
  Elf64_Shdr ours;
  const size_t oursAt = header.e_shoff + 2 * sizeof(Elf64_Shdr);
  std::memcpy(&ours, damaged.data() + oursAt, sizeof ours);
  ours.sh_offset = ~uint64_t{0} - 2;
  std::memcpy(damaged.data() + oursAt, &ours, sizeof ours);
  folder.WriteBytes("far.so", damaged);
  EXPECT_EQ(ReadElfSection(folder / "far.so", ".ambrevo_build", &contents),
            SectionRead::kNoSection);
  ours.sh_name = 0xFFFFFFFF;
  std::memcpy(damaged.data() + oursAt, &ours, sizeof ours);
  folder.WriteBytes("name.so", damaged);
  EXPECT_EQ(ReadElfSection(folder / "name.so", ".ambrevo_build", &contents),
            SectionRead::kNoSection);
}

}  // namespace
