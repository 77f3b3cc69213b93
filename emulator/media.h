// Byte stores of an emulated hub. The bench keeps them in files so that state survives from one
// program run to the next; the model only sees this interface, which also lets a medium live in
// memory.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qshub::emu {

class Medium {
 public:
  virtual ~Medium() = default;
  virtual uint32_t Size() const = 0;
  // Both fail (false) on an I/O error; callers check bounds with Contains() first.
  virtual bool Read(uint32_t offset, uint8_t* out, uint32_t n) = 0;
  virtual bool Write(uint32_t offset, const uint8_t* in, uint32_t n) = 0;

  bool Contains(uint64_t offset, uint64_t n) const { return n <= Size() && offset <= Size() - n; }
  bool Fill(uint32_t offset, uint32_t n, uint8_t value);
  bool ReadByte(uint32_t offset, uint8_t* out) { return Read(offset, out, 1); }
  bool WriteByte(uint32_t offset, uint8_t value) { return Write(offset, &value, 1); }
};

class MemoryMedium final : public Medium {
 public:
  MemoryMedium(uint32_t size, uint8_t fill) : bytes_(size, fill) {}
  uint32_t Size() const override { return static_cast<uint32_t>(bytes_.size()); }
  bool Read(uint32_t offset, uint8_t* out, uint32_t n) override;
  bool Write(uint32_t offset, const uint8_t* in, uint32_t n) override;
  std::vector<uint8_t>& bytes() { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

// A window [base, base + size) of a file. The file is created or grown to cover the window, new
// bytes taking `fill`; a file longer than a medium file's size is cut back to it.
class FileMedium final : public Medium {
 public:
  static std::unique_ptr<FileMedium> Open(const std::string& path, uint32_t base, uint32_t size,
                                          uint8_t fill, bool exact_length, std::string* error);
  ~FileMedium() override;
  FileMedium(const FileMedium&) = delete;
  FileMedium& operator=(const FileMedium&) = delete;

  uint32_t Size() const override { return size_; }
  bool Read(uint32_t offset, uint8_t* out, uint32_t n) override;
  bool Write(uint32_t offset, const uint8_t* in, uint32_t n) override;

 private:
  FileMedium(int fd, uint32_t base, uint32_t size) : fd_(fd), base_(base), size_(size) {}
  int fd_;
  uint32_t base_;
  uint32_t size_;
};

}  // namespace qshub::emu
