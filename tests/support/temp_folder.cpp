/*
 * Makes a uniquely named folder and keeps its path with a trailing slash, so the helpers reach an
 * entry by appending its name. Files are opened in binary mode, so bytes go in and come back
 * unchanged. The destructor restores permissions first and then deletes the tree.
 */
#include "tests/support/temp_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace testing_support {

TempFolder::TempFolder() {
  const char* base = std::getenv("TMPDIR");
  // An unset or empty TMPDIR falls back to /tmp.
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/ambrevo-test-XXXXXX";
  // mkdtemp writes the chosen name over the X's, so it needs a writable, null-terminated buffer.
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (mkdtemp(name.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = std::string(name.data()) + "/";
}

TempFolder::~TempFolder() {
  std::error_code ignored;
  // Give back write permission that a test took away, so that removal works.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    // Runs before the increment that descends into this entry, so a folder closed by a test can be
    // entered.
    chmod(it->path().c_str(), 0755);
  }
  chmod(path_.c_str(), 0755);
  std::filesystem::remove_all(path_, ignored);
}

void TempFolder::WriteText(const std::string& name, const std::string& text) const {
  std::ofstream out(path_ + name, std::ios::binary | std::ios::trunc);
  out << text;
}

void TempFolder::WriteBytes(const std::string& name, const std::vector<uint8_t>& bytes) const {
  std::ofstream out(path_ + name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// A file that cannot be opened reads as empty.
std::string TempFolder::ReadText(const std::string& name) const {
  std::ifstream in(path_ + name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<uint8_t> TempFolder::ReadBytes(const std::string& name) const {
  const std::string text = ReadText(name);
  return std::vector<uint8_t>(text.begin(), text.end());
}

bool TempFolder::Exists(const std::string& name) const {
  struct stat st {};
  return stat((path_ + name).c_str(), &st) == 0;
}

mode_t TempFolder::Mode(const std::string& name) const {
  struct stat st {};
  if (stat((path_ + name).c_str(), &st) != 0) return 0;
  // Drops the file type bits: 0100644 becomes 0644.
  return st.st_mode & 07777;
}

}  // namespace testing_support
