// The scaler bridge's transfers in the compact form the scaler tests compare:
// 'W' register write, 'R' register read, 'D' page data (length at flash
// address), 'N' slave address; and the one sequence that a small boot-code
// update must send, recorded from the bench once and kept as a log file,
// shared by the unit test of the flow and the end-to-end test that reads the
// bench's record.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>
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

// One bridge transfer of a bench log: the setup packet and the data, in
// lower-case hexadecimal as the bench writes them ("-" for none).
struct BridgeTransfer {
  std::string setup;
  std::string data;
};

// The bridge transfers of a log file recorded from the bench and kept beside
// this header (tests/support/<name>); the test fails when it cannot be read.
std::vector<BridgeTransfer> RecordedBridgeLog(const std::string& name);

// The steps of bench-logged transfers, with each page's flash address taken
// from the address registers written before it.
std::vector<Step> StepsOf(const std::vector<BridgeTransfer>& transfers);

// What a boot-code update of a 300-byte image sends, written from flash
// address 0: the recorded log bridge_small_boot_code.log.
std::vector<BridgeTransfer> SmallBootCodeLog();
std::vector<Step> SmallBootCodeSequence();

}  // namespace testing_support
