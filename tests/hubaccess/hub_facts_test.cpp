// The facts a hub reports, as the program reads them: the location pair read
// back into bus and port path for every depth the library packs (its own
// packing is the reference), their text and order, and the status block.
#include "hubaccess/hub_facts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "qshublib/usb_rules.h"

namespace {

std::string PathText(uint32_t bus, const std::vector<uint8_t>& ports) {
  std::string text = std::to_string(bus);
  for (size_t n = 0; n < ports.size(); ++n) text += (n == 0 ? "-" : ".") + std::to_string(ports[n]);
  return text;
}

TEST(HubLocation, ReadsBackEveryPortDepthThatTheLibraryPacks) {
  const std::vector<std::vector<uint8_t>> paths = {
      {1},
      {2, 1},
      {1, 2, 3},
      {1, 2, 3, 4},
      {1, 2, 3, 4, 2},  // a level below the fourth: its port sits above the bus byte
      {1, 2, 3, 4, 5, 6},
      {1, 2, 3, 4, 5, 6, 7},
      {15, 15, 15, 15, 15, 15, 15},
      {255, 1, 255, 1, 255, 1, 255}};
  for (uint32_t bus : {1u, 2u, 255u}) {
    for (const std::vector<uint8_t>& ports : paths) {
      const qshub::usb::Location packed = qshub::usb::PackLocation(
          static_cast<uint8_t>(bus), ports.data(), static_cast<int>(ports.size()));
      const HubLocation location = DecodeHubLocation(packed.a, packed.b);
      const std::string expected = PathText(bus, ports);
      EXPECT_EQ(location.bus, bus) << expected;
      EXPECT_EQ(location.ports, ports) << expected;
      EXPECT_EQ(FormatHubLocation(packed.a, packed.b), expected);
    }
  }
}

// A location saved as text (a station's slots) pins a device object to the
// very pair the library reports.
TEST(HubLocation, TextReadsBackToThePairTheLibraryPacks) {
  for (uint32_t bus : {1u, 2u, 255u}) {
    for (const std::vector<uint8_t>& ports : std::vector<std::vector<uint8_t>>{
             {}, {1}, {2, 1}, {10, 0}, {1, 2, 3, 4, 2}, {255, 1, 255, 1, 255, 1, 255}}) {
      const std::string text = PathText(bus, ports);
      HubLocation parsed;
      ASSERT_TRUE(ParseHubLocation(text, &parsed)) << text;
      EXPECT_EQ(HubLocationText(parsed), text);
      uint32_t a = 0, b = 0;
      EncodeHubLocation(parsed, &a, &b);
      if (!ports.empty() && ports.front() != 0) {
        const qshub::usb::Location packed = qshub::usb::PackLocation(
            static_cast<uint8_t>(bus), ports.data(), static_cast<int>(ports.size()));
        EXPECT_EQ(a, packed.a) << text;
        EXPECT_EQ(b, packed.b) << text;
      }
      EXPECT_EQ(FormatHubLocation(a, b), text);
    }
  }
}

TEST(HubLocation, TextThatNamesNoLocationIsRefused) {
  for (const char* text : {"", "-", "2-", "2-1.", "2.1", "2-1-3", "x", "2-1.a", " 2-1", "2-1 ",
                           "256", "2-256", "2-0001", "2-1.2.3.4.5.6.7.8", "2-1.2.3.4.0"}) {
    HubLocation location;
    location.bus = 9;
    EXPECT_FALSE(ParseHubLocation(text, &location)) << '"' << text << '"';
    EXPECT_EQ(location.bus, 9u) << "left as it was";
  }
}

TEST(HubLocation, TextOfKnownPairs) {
  struct Case {
    uint32_t a;
    uint32_t b;
    const char* text;
  } cases[] = {{2, 1, "2-1"},
               {1, 0x0103, "1-1.3"},
               {3, 0x01020304, "3-1.2.3.4"},
               // The fifth level's port 2 above bus 2: not bus 514.
               {0x0202, 0x01020304, "2-1.2.3.4.2"},
               {0x07060501, 0x01020304, "1-1.2.3.4.5.6.7"},
               // A byte inside the path is a port, only those above it are empty.
               {4, 0x0A00, "4-10.0"},
               {7, 0, "7"}};
  for (const Case& c : cases) EXPECT_EQ(FormatHubLocation(c.a, c.b), c.text) << c.text;
}

TEST(HubLocation, OrdersByBusThenPortPathWithAHubBeforeThoseBehindIt) {
  auto at = [](uint8_t bus, std::vector<uint8_t> ports) {
    const qshub::usb::Location packed =
        qshub::usb::PackLocation(bus, ports.data(), static_cast<int>(ports.size()));
    return DecodeHubLocation(packed.a, packed.b);
  };
  const std::vector<HubLocation> ordered = {at(1, {1}),
                                            at(1, {1, 2, 3, 4}),
                                            at(1, {1, 2, 3, 4, 1}),
                                            at(1, {1, 2, 3, 4, 1, 9}),
                                            at(1, {1, 2, 3, 4, 2}),
                                            at(1, {1, 3}),
                                            at(1, {2}),
                                            at(2, {1})};
  for (size_t n = 0; n + 1 < ordered.size(); ++n) {
    EXPECT_TRUE(ordered[n] < ordered[n + 1]) << HubLocationText(ordered[n]);
    EXPECT_FALSE(ordered[n + 1] < ordered[n]) << HubLocationText(ordered[n]);
  }
  std::vector<HubLocation> shuffled(ordered.rbegin(), ordered.rend());
  std::sort(shuffled.begin(), shuffled.end());
  EXPECT_TRUE(shuffled == ordered);
}

TEST(HubStatusBlock, DecodesVersionModeResetFlagAndSerial) {
  uint8_t block[kHubStatusSize] = {};
  block[10] = 0x03;
  block[11] = 0x01;
  block[13] = 1;
  block[15] = 0x02 | 0x01;
  const uint8_t serial[] = {0x2C, 0x7E, 0x86, 0x20, 0x00, 0xAB};
  std::copy(serial, serial + 6, block + 22);
  HubStatus status = DecodeHubStatus(block);
  EXPECT_EQ(status.firmwareVersion, 0x0301);
  EXPECT_EQ(status.quickResetFlag, 1);
  EXPECT_TRUE(status.runsFirmware);
  EXPECT_EQ(status.serial, "2c7e862000ab");
  EXPECT_EQ(RunningFirmwareText(status), "0301");

  // Bit 1 of byte 15 alone tells the firmware from the ROM code.
  block[15] = 0x01;
  status = DecodeHubStatus(block);
  EXPECT_FALSE(status.runsFirmware);
  EXPECT_EQ(RunningFirmwareText(status), "ROM code");

  const uint8_t zeros[kHubStatusSize] = {};
  status = DecodeHubStatus(zeros);
  EXPECT_EQ(status.firmwareVersion, 0);
  EXPECT_EQ(status.serial, "000000000000");
  EXPECT_FALSE(status.runsFirmware);
}

}  // namespace
