// Images for the string-area and field-decoding tests: zero-filled bytes
// with a string area in the fixed USB layout (config byte at 8, entries from
// 9), and a profile without a vendor block.
#pragma once

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace testing_support {

inline const char kNoVendorInfo[] = "[Ambrevo Config]\nProject Type=FLASH\n";

inline std::vector<uint8_t> Image(size_t size, uint8_t fill = 0) {
  return std::vector<uint8_t>(size, fill);
}

inline std::vector<uint8_t> ImageWithStrings(size_t size, uint8_t configByte,
                                             const std::vector<uint8_t>& area) {
  std::vector<uint8_t> image = Image(size);
  image[8] = configByte;
  std::copy(area.begin(), area.end(), image.begin() + 9);
  return image;
}

// One string entry: its header byte, the descriptor type 0x03, the text.
inline std::vector<uint8_t> Entry(uint8_t header, const std::string& text) {
  // Put together as text, then taken whole: GCC 12 at -O3 takes the copy of
  // the text into a sized vector for an overflow that cannot happen.
  std::string bytes;
  bytes += static_cast<char>(header);
  bytes += '\x03';
  bytes += text;
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

inline std::vector<uint8_t> Concat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

}  // namespace testing_support
