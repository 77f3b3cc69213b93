// SHA-256 as nettle computes it: it names the bin file that went into a hub in
// the production record, and it is the digest a released file is pinned by.
#pragma once

#include <nettle/sha2.h>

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
  sha256_ctx context_;
};

// The digest of one buffer, as FinishHex gives it.
std::string Sha256Hex(const uint8_t* data, size_t length);

// The digest of the file at `path`, read in pieces (never held whole); false,
// with the reason in `error` when given, when it cannot be read or is larger
// than `maxBytes` (decided from its size before it is read).
bool Sha256OfFile(const std::string& path, uint64_t maxBytes, std::string* hex, std::string* error);

// Whether `text` is a digest as FinishHex gives it (64 hexadecimal digits, of
// either case); `normal` (when given) receives it in lower case.
bool IsSha256Hex(const std::string& text, std::string* normal = nullptr);
