// The scaler bridge's transfers in the compact form the scaler tests compare:
// 'W' register write, 'R' register read, 'D' page data (length at flash
// address), 'N' slave address; and the one sequence that a small boot-code
// update must send, shared by the unit test of the flow and the end-to-end
// test that reads the bench's record.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ostream>
#include <vector>

namespace testing_support {

struct Step {
  char kind;
  uint32_t reg;    // register, or page-data length
  uint32_t value;  // written value, or page-data flash address
  bool operator==(const Step& o) const {
    return kind == o.kind && reg == o.reg && value == o.value;
  }
};

inline std::ostream& operator<<(std::ostream& out, const Step& s) {
  char text[48];
  std::snprintf(text, sizeof text, "%c %02X %06X", s.kind, s.reg, s.value);
  return out << text;
}

inline Step W(uint32_t reg, uint32_t value) {
  return {'W', reg, value};
}
inline Step R(uint32_t reg) {
  return {'R', reg, 0};
}
inline Step D(uint32_t length, uint32_t address) {
  return {'D', length, address};
}
inline const Step N{'N', 0, 0};

// A boot-code image of 300 bytes, written from flash address 0.
inline std::vector<Step> SmallBootCodeSequence() {
  return {
      N,
      // ISP mode, then the scaler's SPI pins routed (scaler register 0x06A0 <- 0x74).
      W(0x6F, 0x80),
      R(0x6F),
      W(0xF4, 0x9F),
      W(0xF5, 0x06),
      W(0xF4, 0xA0),
      W(0xF5, 0x74),
      // Bridge set-up.
      W(0x6A, 0x03),
      W(0x6B, 0x0B),
      W(0x6C, 0x00),
      W(0x62, 0x06),
      W(0x63, 0x50),
      W(0xED, 0x88),
      W(0xEE, 0x04),
      // Write protect 0x0236 read back and set to (value AND 0xF9) OR 0x01, which is 0x01
      // for the values both hubs answer; push-pull 0x0237 <- 0x01.
      W(0xF4, 0x9F),
      W(0xF5, 0x02),
      W(0xF4, 0x36),
      R(0xF5),
      W(0xF4, 0x36),
      W(0xF5, 0x01),
      W(0xF4, 0x9F),
      W(0xF5, 0x02),
      W(0xF4, 0x37),
      W(0xF5, 0x01),
      // Flash status register <- 0x00.
      W(0x60, 0x68),
      W(0x61, 0x01),
      W(0x64, 0x00),
      W(0x60, 0x69),
      R(0x60),
      // Block 0 erased, then checked blank over 0x000000..0x00FFFF.
      W(0x64, 0x00),
      W(0x65, 0x00),
      W(0x66, 0x00),
      W(0x60, 0xB8),
      W(0x61, 0xD8),
      W(0x60, 0xB9),
      R(0x60),
      W(0x64, 0x00),
      W(0x65, 0x00),
      W(0x66, 0x00),
      W(0x72, 0x00),
      W(0x73, 0xFF),
      W(0x74, 0xFF),
      R(0x6F),
      W(0x6F, 0x94),
      R(0x6F),
      R(0x75),
      // Page size 256.
      W(0x6D, 0x02),
      W(0x71, 0xFF),
      // Pages of 256 and 44 bytes.
      W(0x64, 0x00),
      W(0x65, 0x00),
      W(0x66, 0x00),
      R(0x6F),
      D(256, 0x000000),
      W(0x6F, 0xA0),
      R(0x6F),
      W(0x64, 0x00),
      W(0x65, 0x01),
      W(0x66, 0x00),
      R(0x6F),
      D(44, 0x000100),
      W(0x6F, 0xA0),
      R(0x6F),
      // Flash status register <- 0xFF, then ISP left.
      W(0x60, 0x68),
      W(0x61, 0x01),
      W(0x64, 0xFF),
      W(0x60, 0x69),
      R(0x60),
      W(0xEE, 0x02),
  };
}

}  // namespace testing_support
