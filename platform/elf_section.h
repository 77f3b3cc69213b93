// Reading one named section of a shared object from its file, without loading
// it: what a library says about itself before any of its code or symbols come
// into the process.
#pragma once

#include <string>

namespace platform {

enum class SectionRead {
  kFound,
  kNoObject,   // the file cannot be read, or is no 64-bit ELF object of this machine
  kNoSection,  // an object without that section, or with one that holds no bytes
};

// The bytes of section `name` of the ELF object at `path` into *contents.
// Every read stays inside the file.
SectionRead ReadElfSection(const std::string& path, const std::string& name, std::string* contents);

}  // namespace platform
