/*
 * Turns a recorded bench log into the compact steps that tests compare. RecordedBridgeLog filters
 * the lines into pairs of setup and data, and StepsOf decodes them in log order, carrying three
 * address registers from one transfer to the next. A page therefore gets the address last written
 * before it, or 0 if there was none.
 */
#include "tests/support/bridge_steps.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace testing_support {

namespace {

constexpr uint32_t kPageDataRegister = 0x70;
constexpr uint32_t kAddressHighRegister = 0x64;
constexpr uint32_t kAddressLowRegister = 0x66;

uint32_t Hex(const std::string& text) {
  return static_cast<uint32_t>(std::stoul(text, nullptr, 16));
}

bool IsBridgeRequest(const std::string& setup) {
  const std::string request = setup.substr(2, 2);
  return request == "c6" || request == "d6" || request == "f6";
}

}  // namespace

std::vector<BridgeTransfer> RecordedBridgeLog(const std::string& name) {
  std::vector<BridgeTransfer> transfers;
  const std::string path = std::string(AMBREVO_TEST_SUPPORT_DIR) + "/" + name;
  std::ifstream file(path);
  if (!file) {
    ADD_FAILURE() << "cannot read the recorded log " << path;
    return transfers;
  }
  std::string line;
  while (std::getline(file, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string hub, setup, status, data;
    fields >> hub >> setup >> status >> data;
    // The length is tested first: 16 digits are the 8 bytes of a setup packet, and the fixed
    // offsets used here and in StepsOf rely on them.
    if (setup.size() != 16 || !IsBridgeRequest(setup)) {
      ADD_FAILURE() << "not a bridge transfer in " << name << ": " << line;
      continue;
    }
    transfers.push_back({setup, data});
  }
  return transfers;
}

std::vector<Step> StepsOf(const std::vector<BridgeTransfer>& transfers) {
  std::vector<Step> steps;
  uint32_t address[3] = {0, 0, 0};
  for (const BridgeTransfer& t : transfers) {
    const std::string& s = t.setup;
    const uint32_t reg = Hex(s.substr(4, 2));
    if (s.substr(0, 4) == "40f6") {
      steps.push_back(N);
    } else if (s.substr(0, 4) == "c0d6") {
      steps.push_back(R(reg));
    } else if (reg == kPageDataRegister) {
      // The length has its low byte first: digits "2c01" give 0x2C | 0x01 << 8, which is 300.
      const uint32_t length = Hex(s.substr(12, 2)) | (Hex(s.substr(14, 2)) << 8);
      steps.push_back(D(length, (address[0] << 16) | (address[1] << 8) | address[2]));
    } else {
      const uint32_t value = Hex(t.data);
      // Address writes are remembered and still listed as steps; 01, 02 and 03 in registers 0x64
      // to 0x66 make flash address 0x010203.
      if (reg >= kAddressHighRegister && reg <= kAddressLowRegister) {
        address[reg - kAddressHighRegister] = value;
      }
      steps.push_back(W(reg, value));
    }
  }
  return steps;
}

std::vector<BridgeTransfer> SmallBootCodeLog() {
  return RecordedBridgeLog("bridge_small_boot_code.log");
}

std::vector<Step> SmallBootCodeSequence() {
  return StepsOf(SmallBootCodeLog());
}

}  // namespace testing_support
