// SHA-256, written here so that the production record needs no crypto
// library: it names the bin file that went into a hub, nothing more.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class Sha256 {
 public:
  Sha256();
  void Update(const uint8_t* data, size_t length);
  // The digest as 64 lower-case hexadecimal digits. Ends the hash: call
  // Update no more afterwards.
  std::string FinishHex();

 private:
  void Block(const uint8_t* block);

  uint32_t state_[8];
  uint8_t buffer_[64];
  size_t buffered_ = 0;
  uint64_t totalBytes_ = 0;
};

// The digest of one buffer, as FinishHex gives it.
std::string Sha256Hex(const uint8_t* data, size_t length);
