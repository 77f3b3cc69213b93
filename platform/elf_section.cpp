/*
 * Finds a section by name in an ELF file read whole into memory. The header is checked first, then
 * the section name table, then each section in turn until a name matches. Offsets and sizes come
 * from the file, so they are tested against its length before they are used.
 */
#include "platform/elf_section.h"

#include <elf.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/files.h"

namespace platform {
namespace {

// A shared object larger than this is no dialog module or library of ours.
constexpr uint64_t kLargestObject = 256ull << 20;

// True when `length` bytes from `offset` lie inside `size` bytes.
bool Inside(uint64_t offset, uint64_t length, uint64_t size) {
  // Subtracting after the first test cannot wrap, whereas offset + length could: an offset of 2^64
  // - 1 with length 2 would add up to 1.
  return offset <= size && length <= size - offset;
}

bool ReadHeader(const std::vector<uint8_t>& file, Elf64_Ehdr* header) {
  if (file.size() < sizeof *header || std::memcmp(file.data(), ELFMAG, SELFMAG) != 0) return false;
  std::memcpy(header, file.data(), sizeof *header);
  // Fields are used as they stand, without byte swapping, so only this machine's byte order is
  // accepted.
  const uint8_t ownOrder = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? ELFDATA2LSB : ELFDATA2MSB;
  // These tests are what SectionHeader relies on: entries have the expected size, the name table's
  // index exists, and the whole section table lies inside the file.
  return header->e_ident[EI_CLASS] == ELFCLASS64 && header->e_ident[EI_DATA] == ownOrder &&
         header->e_shentsize == sizeof(Elf64_Shdr) && header->e_shstrndx < header->e_shnum &&
         Inside(header->e_shoff, uint64_t{header->e_shnum} * sizeof(Elf64_Shdr), file.size());
}

Elf64_Shdr SectionHeader(const std::vector<uint8_t>& file, const Elf64_Ehdr& header, size_t n) {
  Elf64_Shdr section;
  // The table may start at an unaligned offset, so the entry is copied instead of accessed through
  // a cast pointer.
  std::memcpy(&section, file.data() + header.e_shoff + n * sizeof section, sizeof section);
  return section;
}

}  // namespace

SectionRead ReadElfSection(const std::string& path, const std::string& name,
                           std::string* contents) {
  uint64_t size = 0;
  std::vector<uint8_t> file;
  Elf64_Ehdr header;
  // The size is tested before the read, so an oversized file is not loaded.
  if (!FileSize(path, &size) || size > kLargestObject || !ReadWholeFile(path, &file) ||
      !ReadHeader(file, &header)) {
    return SectionRead::kNoObject;
  }
  const Elf64_Shdr names = SectionHeader(file, header, header.e_shstrndx);
  if (names.sh_type == SHT_NOBITS || !Inside(names.sh_offset, names.sh_size, file.size())) {
    return SectionRead::kNoObject;
  }
  const char* nameTable = reinterpret_cast<const char*>(file.data() + names.sh_offset);
  for (size_t n = 0; n < header.e_shnum; ++n) {
    const Elf64_Shdr section = SectionHeader(file, header, n);
    if (section.sh_name >= names.sh_size) continue;
    const char* sectionName = nameTable + section.sh_name;
    // strnlen stops at the end of the name table, even if the last name has no terminating NUL.
    if (std::string(sectionName, strnlen(sectionName, names.sh_size - section.sh_name)) != name) {
      continue;
    }
    if (section.sh_type == SHT_NOBITS || !Inside(section.sh_offset, section.sh_size, file.size())) {
      return SectionRead::kNoSection;
    }
    contents->assign(reinterpret_cast<const char*>(file.data() + section.sh_offset),
                     section.sh_size);
    return SectionRead::kFound;
  }
  return SectionRead::kNoSection;
}

}  // namespace platform
