#include "record/sha256.h"

#include "platform/files.h"

Sha256::Sha256() : context_{} {
  sha256_init(&context_);
}

void Sha256::Update(const uint8_t* data, size_t length) {
  sha256_update(&context_, length, data);
}

std::string Sha256::FinishHex() {
  uint8_t digest[SHA256_DIGEST_SIZE];
  sha256_digest(&context_, sizeof digest, digest);
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (uint8_t byte : digest) {
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 0xF];
  }
  return hex;
}

std::string Sha256Hex(const uint8_t* data, size_t length) {
  Sha256 hash;
  hash.Update(data, length);
  return hash.FinishHex();
}

bool Sha256OfFile(const std::string& path, uint64_t maxBytes, std::string* hex,
                  std::string* error) {
  Sha256 hash;
  const bool read = platform::ReadFileInPieces(
      path, maxBytes,
      [](void* context, const uint8_t* data, size_t length) {
        static_cast<Sha256*>(context)->Update(data, length);
      },
      &hash, error);
  if (read) *hex = hash.FinishHex();
  return read;
}

bool IsSha256Hex(const std::string& text, std::string* normal) {
  if (text.size() != 2 * SHA256_DIGEST_SIZE) return false;
  std::string lower;
  for (char c : text) {
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    lower += c;
  }
  if (normal != nullptr) *normal = lower;
  return true;
}
