// The capture text and the replaying hub: what the library writes reads back to the same
// transfers, a capture that is not of the format names its line, and a replaying hub answers as
// captured and tells exactly where a run departs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "emulator/capture_format.h"
#include "emulator/replay_hub.h"

namespace qshub::emu {
namespace {

namespace p = qshub::protocol;

// The index field is not set here, so it keeps the default of p::Setup. The captured texts below
// show it as the second 0000 in lines such as "C0 B3 0000 0000 0095", after the value and before
// the length.
std::vector<uint8_t> Packet(uint8_t type, uint8_t request, uint16_t value, uint16_t length) {
  p::Setup s;
  s.request_type = type;
  s.request = request;
  s.value = value;
  s.length = length;
  std::vector<uint8_t> raw(8);
  p::EncodeSetup(s, raw.data());
  return raw;
}

// Opens hub index 0 as device #1, the number the transfers of most bodies below refer to. It takes
// exactly one line, and the expected line numbers count on that.
const char* kOpen = "@0 open 0 -> #1 2C7E:8620 speed 3 location 2 1 \"bench hub 0\"\n";

std::string Capture(const std::string& body) {
  return CaptureHeader("2026-12-14T09:00:00Z") + kOpen + body;
}

// Goes through both directions, write to text and text to transfers. The text is checked as well,
// because a reader and a writer that share a mistake would still agree with each other.
TEST(CaptureFormat, TransfersReadBackAsWritten) {
  // Rows of one value run together only from two whole rows on; a lone one stays a row.
  std::vector<uint8_t> flash(0x95, 0xFF);
  // The 0x95 bytes make nine whole rows of 16 and a tail of five. The 0x55 keeps row 0000 out of
  // the run of FF that follows it.
  flash[0] = 0x55;
  // Fills exactly one row with zeros, which splits the FF rows into a run of four (0010-004F) and
  // a run of three (0060-008F) with a lone row between them.
  for (size_t i = 0x50; i < 0x60; ++i) flash[i] = 0x00;
  // The last byte, in the short tail row at 0090, which must be written out byte by byte and not
  // joined to the FF run before it.
  flash[0x94] = 0x12;
  const std::vector<uint8_t> sent = {0x01, 0x02, 0x03};
  const auto read = Packet(0xC0, p::kFlashRead, 0, static_cast<uint16_t>(flash.size()));
  const auto write = Packet(0x40, p::kFlashWrite, 0x300, 3);
  const auto failed = Packet(0xC0, p::kStatus, 0, 32);
  const auto reset = Packet(0x40, p::kResetCode, 1, 0);
  // The four transfers cover a read with data, a refused write, a read that timed out and a
  // request without a data stage. The close line at the end belongs to no transfer, so four
  // transfers are expected back, not five.
  const std::string text =
      Capture(CaptureTransfer(1, 1, read.data(), flash.data(), p::kOk) +
              CaptureTransfer(2, 1, write.data(), sent.data(), p::kRefused) +
              CaptureTransfer(3, 1, failed.data(), nullptr, p::kTimeout) +
              CaptureTransfer(4, 1, reset.data(), nullptr, p::kOk) + "@5 #1 close -> ok\n");
  EXPECT_NE(text.find("  0010-004F: FF\n  0050: 00 00"), std::string::npos) << text;
  // The "@2" straight after the 12 shows that the tail row ends at the data's real length, with no
  // padding up to 16 bytes.
  EXPECT_NE(text.find("  0060-008F: FF\n  0090: FF FF FF FF 12\n@2"), std::string::npos) << text;
  EXPECT_NE(text.find("@1 #1 C0 B3 0000 0000 0095 ReadFlash2 -> ok\n"), std::string::npos) << text;

  struct Capture capture;
  std::string error;
  ASSERT_TRUE(ParseCapture(text, &capture, &error)) << error << "\n" << text;
  ASSERT_EQ(capture.hubs.size(), 1u);
  EXPECT_EQ(capture.hubs[0].fields.pid, 0x8620);
  EXPECT_EQ(capture.hubs[0].fields.location_b, 1u);
  const std::vector<CapturedTransfer>& t = capture.hubs[0].transfers;
  ASSERT_EQ(t.size(), 4u);
  EXPECT_EQ(t[0].data, flash);
  // The setup is kept as its eight raw bytes, so it compares with the encoded packet directly.
  EXPECT_EQ(0, std::memcmp(t[0].setup, read.data(), 8));
  // A write's data is what the host sent, so it is captured even though the hub refused the
  // transfer.
  EXPECT_EQ(t[1].data, sent);
  EXPECT_EQ(t[1].status, p::kRefused);
  // The request asked for 32 bytes, but a read that failed has none to show. An empty block is
  // accepted here, while a successful read with too few bytes is an error.
  EXPECT_TRUE(t[2].data.empty());
  EXPECT_EQ(t[2].status, p::kTimeout);
  EXPECT_EQ(t[0].line, 5);  // after the three header lines and the open
}

// A whole session in every kind of line the writer has: the reader takes it, and every transfer
// comes back to the hub it was made on, in order, over the hub's opens and resets.
TEST(CaptureFormat, EveryLineTheWriterWritesReadsBack) {
  const CaptureHubFields a{0x2C7E, 0x8620, 3, 2, 1};
  // The wide location values, 0x0202 and 0x01020304, show that the location keeps its full width
  // through the text.
  const CaptureHubFields b{0x2C7E, 0x0620, 2, 0x0202, 0x01020304};
  const auto status = Packet(0xC0, p::kStatus, 0, 4);
  const auto write = Packet(0x40, p::kFlashWrite, 0x10, 40);
  const auto reset = Packet(0x40, p::kResetCode, 1, 0);
  const std::vector<uint8_t> block = {0x12, 0x34, 0x56, 0x78};
  std::vector<uint8_t> written(40, 0xFF);
  // The first 32 bytes are two whole rows of FF, the shortest run that is joined. The last eight
  // end in 00 and stay a row of their own.
  written[39] = 0x00;
  // Device numbers are not hub indices: hub 0 is opened as #1 and later as #3, hub 1 as #2.
  // Transfers of #1 and #2 are interleaved, so the reader has to sort them by device and then by
  // hub.
  const std::string text =
      CaptureHeader("2026-12-14T09:00:00Z") + CaptureScan(0, {{a, 5}, {b, 7}}) +
      CaptureOpenFailed(1, 0, CaptureOpenFailure::kBusy, 4242, "bus 2, port 1") +
      CaptureOpenFailed(2, 0, CaptureOpenFailure::kNoPermission, 0, "bus 2, port 1") +
      CaptureOpenFailed(3, 0, CaptureOpenFailure::kFailed, 0, "bus 2, port 1") +
      CaptureOpenFailed(4, 9, CaptureOpenFailure::kNoHub, 0, "") +
      CaptureOpened(5, 0, 1, a, "bench hub 0") + CaptureCall(6, 1, "speed", p::kOk, "3") +
      CaptureCall(7, 1, "ids", p::kOk, "2C7E:8620") + CaptureCall(8, 1, "location", p::kOk, "2 1") +
      CaptureTransfer(9, 1, status.data(), block.data(), p::kOk) +
      CaptureOpened(10, 1, 2, b, "bench hub 1") +
      CaptureTransfer(11, 2, write.data(), written.data(), p::kOk) +
      CaptureTransfer(12, 1, reset.data(), nullptr, p::kNoDevice) +
      CaptureCall(13, 1, "close", p::kIoError, "") + CaptureScan(14, {}) +
      CaptureOpened(15, 0, 3, a, "bench hub 0") +
      CaptureTransfer(16, 3, status.data(), nullptr, p::kTimeout) +
      CaptureCall(17, 2, "close", p::kOk, "");

  struct Capture capture;
  std::string error;
  ASSERT_TRUE(ParseCapture(text, &capture, &error)) << error << "\n" << text;
  // Neither the four failed opens nor the second open of hub 0 adds a hub.
  ASSERT_EQ(capture.hubs.size(), 2u);
  EXPECT_EQ(capture.hubs[0].fields.pid, a.pid);
  EXPECT_EQ(capture.hubs[1].fields.location_a, b.location_a);
  EXPECT_EQ(capture.hubs[1].fields.location_b, b.location_b);
  EXPECT_EQ(capture.hubs[1].fields.speed, b.speed);
  const std::vector<CapturedTransfer>& first = capture.hubs[0].transfers;
  ASSERT_EQ(first.size(), 3u) << "the reopened device #3 is the same hub";
  EXPECT_EQ(0, std::memcmp(first[0].setup, status.data(), 8));
  EXPECT_EQ(first[0].data, block);
  EXPECT_EQ(first[1].status, p::kNoDevice);
  EXPECT_EQ(first[2].status, p::kTimeout);
  EXPECT_TRUE(first[2].data.empty());
  ASSERT_EQ(capture.hubs[1].transfers.size(), 1u);
  EXPECT_EQ(capture.hubs[1].transfers[0].data, written);
}

// A capture that a user's mail or editor turned to CR LF line ends, its first line included.
TEST(CaptureFormat, CrLfLineEndsReadAsTheSameCapture) {
  const auto status = Packet(0xC0, p::kStatus, 0, 2);
  const uint8_t answer[2] = {0x2C, 0x7E};
  const std::string text = Capture(CaptureTransfer(1, 1, status.data(), answer, p::kOk));
  std::string crlf;
  // Rewrites each line end and copies the other characters as they are, so the two texts differ in
  // nothing but the CR.
  for (char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  struct Capture plain, windows;
  std::string error;
  ASSERT_TRUE(ParseCapture(text, &plain, &error)) << error;
  ASSERT_TRUE(ParseCapture(crlf, &windows, &error)) << error;
  ASSERT_EQ(windows.hubs.size(), 1u);
  ASSERT_EQ(windows.hubs[0].transfers.size(), 1u);
  EXPECT_EQ(windows.hubs[0].transfers[0].data, plain.hubs[0].transfers[0].data);
}

TEST(CaptureFormat, ACaptureNotOfTheFormatNamesItsLine) {
  const struct {
    const char* body;
    const char* said;
  } cases[] = {
      {"@1 #2 C0 A0 0000 0000 0001 Status -> ok\n  0000: 00\n", "line 5: device #2 was never"},
      {"@1 #1 C0 A0 0000 0000 0002 Status -> ok\n  0000: 00\n", "holds 1 data bytes where"},
      {"@1 #1 C0 A0 0000 0000 0001 Status -> fine\n", "line 5: a transfer reads"},
      {"@1 #1 C0 A0 0000 0000 0002 Status -> ok\n  0001: 00 00\n", "line 6: data row at 0001"},
      {"@1 #1 C0 A0 0000 0000 0002 Status -> ok\n  0000-0001: 0\n  0002: 00\n", "holds 3"},
      {"@1 #1 C0 A0 0000 0000 0001 Status -> ok\n  0000: 0G\n", "line 6: bad byte"},
      {"  0000: 00\n", "line 5: an indented row belongs"},
      {"1 #1 close -> ok\n", "line 5: a call's line starts with its time"},
      {"@1 reset -> ok\n", "line 5: unknown call"},
      {"@1 open 1 -> #2 2C7E:8620 speed 0 location 2 2\n", "line 5: an open that succeeded"},
      {"@1 open 1 -> #2 2C7E:8620 speed 4 location 2 2\n", "line 5: an open that succeeded"},
  };
  for (const auto& c : cases) {
    struct Capture capture;
    std::string error;
    EXPECT_FALSE(ParseCapture(Capture(c.body), &capture, &error)) << c.body;
    // Only a part of the message is compared, so the wording around it can change without breaking
    // the test.
    EXPECT_NE(error.find(c.said), std::string::npos) << c.body << " said " << error;
  }
  struct Capture capture;
  std::string error;
  // Text without the format's first line is refused as a whole, with a message of its own.
  EXPECT_FALSE(ParseCapture("hello\n", &capture, &error));
  EXPECT_NE(error.find("not a capture"), std::string::npos) << error;
}

class ReplayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto status = Packet(0xC0, p::kStatus, 0, 2);
    const auto write = Packet(0x40, p::kFlashWrite, 0, 4);
    const auto reset = Packet(0x40, p::kResetCode, 1, 0);
    const auto off = Packet(0x40, p::kVendorCommands, 0, 0);
    const uint8_t answer[2] = {0xAB, 0xCD};
    const uint8_t sent[4] = {1, 2, 3, 4};
    std::string error;
    // All four transfers have time 0, so the replay can go only by their order.
    ASSERT_TRUE(ParseCapture(Capture(CaptureTransfer(0, 1, status.data(), answer, p::kOk) +
                                     CaptureTransfer(0, 1, write.data(), sent, p::kOk) +
                                     CaptureTransfer(0, 1, reset.data(), nullptr, p::kOk) +
                                     CaptureTransfer(0, 1, off.data(), nullptr, p::kNoDevice)),
                             &capture_, &error))
        << error;
  }
  // A failed assertion in SetUp keeps the test body from running, so hubs[0] is read only after a
  // successful parse.
  const CapturedHub& hub() const { return capture_.hubs[0]; }
  struct Capture capture_;
};

// The position belongs to the caller and is passed by pointer. Each request that matches moves it
// on by one, from 0 to 4 over this test.
TEST_F(ReplayTest, AnswersAsCapturedAndResetsWhereTheCaptureDid) {
  uint32_t at = 0;
  uint8_t in[2] = {};
  ReplayAnswer a = ReplayTransfer(hub(), &at, Packet(0xC0, p::kStatus, 0, 2).data(), in);
  EXPECT_EQ(a.status, p::kOk);
  EXPECT_EQ(in[0], 0xAB);
  EXPECT_EQ(in[1], 0xCD);
  uint8_t out[4] = {1, 2, 3, 4};
  a = ReplayTransfer(hub(), &at, Packet(0x40, p::kFlashWrite, 0, 4).data(), out);
  EXPECT_EQ(a.status, p::kOk);
  EXPECT_FALSE(a.reset);
  a = ReplayTransfer(hub(), &at, Packet(0x40, p::kResetCode, 1, 0).data(), nullptr);
  EXPECT_TRUE(a.reset);
  // The old handle's request after the reset fails on the bus, as it did in the field.
  EXPECT_FALSE(ReplayGoneTransfer(hub(), &at, Packet(0x40, p::kVendorCommands, 1, 0).data()));
  // The request before this one had value 1 where the capture has 0, so it did not match and left
  // the position at 3. This one matches and moves it to 4.
  EXPECT_TRUE(ReplayGoneTransfer(hub(), &at, Packet(0x40, p::kVendorCommands, 0, 0).data()));
  EXPECT_EQ(at, 4u);
  // Position 4 is past the last transfer. Messages count from one, hence "request 5 of 4".
  a = ReplayTransfer(hub(), &at, Packet(0xC0, p::kStatus, 0, 2).data(), in);
  EXPECT_EQ(a.status, p::kRefused);
  EXPECT_EQ(a.departure,
            "departs from its capture at request 5 of 4: expected the end of the capture, got C0 "
            "A0 0000 0000 0002 Status");
}

// Both cases first replay the status read correctly, so the departure falls on the second request,
// the captured write.
TEST_F(ReplayTest, DepartureSaysRequestPositionExpectedAndGot) {
  const struct {
    const char* name;
    std::vector<uint8_t> second;
    std::vector<uint8_t> data;
    const char* departure;
  } cases[] = {
      {"other request",
       Packet(0xC0, p::kFlashRead, 0, 4),
       {0, 0, 0, 0},
       "departs from its capture at request 2 of 4 (capture line 7): expected 40 B2 0000 0000 "
       "0004 WriteFlash2, got C0 B3 0000 0000 0004 ReadFlash2"},
      {"other data",
       Packet(0x40, p::kFlashWrite, 0, 4),
       {1, 2, 9, 4},
       "departs from its capture at request 2 of 4 (capture line 7): 40 B2 0000 0000 0004 "
       "WriteFlash2 sends other data at byte 2: expected 03 04, got 09 04"},
  };
  // The position starts again at 0 for each case, while the capture is shared and only read.
  for (const auto& c : cases) {
    uint32_t at = 0;
    uint8_t in[2];
    ASSERT_EQ(ReplayTransfer(hub(), &at, Packet(0xC0, p::kStatus, 0, 2).data(), in).status, p::kOk);
    // A copy, because the replay takes a writable buffer; the original is needed below to show
    // that nothing was written into it.
    std::vector<uint8_t> data = c.data;
    // In the second case bytes 0 and 1 agree and byte 2 is 09 instead of 03, so the message quotes
    // both sides from byte 2 on.
    const ReplayAnswer a = ReplayTransfer(hub(), &at, c.second.data(), data.data());
    EXPECT_EQ(a.status, p::kRefused) << c.name;
    EXPECT_EQ(a.departure, c.departure) << c.name;
    EXPECT_EQ(at, 1u) << c.name << ": a departure does not move on";
    EXPECT_EQ(data, c.data) << c.name << ": nothing is answered";
  }
}

}  // namespace
}  // namespace qshub::emu
