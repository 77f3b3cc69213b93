// The device side of a USB/IP link: its wire format, and the answers a served hub gives to what
// usbcore and the hub driver ask while they enumerate and bind it (its own descriptors, hub
// status, port power) with vendor requests passed to the hub model.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "emulator/usbip_hub_device.h"
#include "emulator/usbip_wire.h"

namespace usbip = qshub::emu::usbip;

namespace {

// Encodes and decodes each kind of message through one header buffer, so fields left over from the
// message before would show.
TEST(UsbipWire, SubmitsUnlinksAndReturnsKeepTheirFields) {
  usbip::Request submit;
  submit.command = usbip::kCmdSubmit;
  submit.seqnum = 0x01020304;
  submit.devid = 0x00010002;
  submit.direction = 1;
  submit.ep = 0;
  submit.length = 4096;
  // Setup fields are little-endian, unlike the header around them. The last two bytes, 00 10, are
  // length 0x1000, the 4096 given in submit.length.
  const uint8_t setup[8] = {0xC0, 0xB3, 0x00, 0x10, 0x00, 0x00, 0x00, 0x10};
  std::memcpy(submit.setup, setup, 8);
  uint8_t header[usbip::kHeaderSize];
  usbip::EncodeRequest(submit, header);
  // The command is four bytes wide, so its low byte comes last, at index 3.
  EXPECT_EQ(header[3], usbip::kCmdSubmit) << "big-endian on the wire";
  usbip::Request back;
  ASSERT_TRUE(usbip::DecodeRequest(header, &back));
  EXPECT_EQ(back.seqnum, submit.seqnum);
  EXPECT_EQ(back.direction, 1u);
  EXPECT_EQ(back.length, 4096);
  EXPECT_EQ(std::memcmp(back.setup, setup, 8), 0);

  usbip::Request unlink;
  unlink.command = usbip::kCmdUnlink;
  unlink.seqnum = 9;
  unlink.unlink_seqnum = 7;
  usbip::EncodeRequest(unlink, header);
  ASSERT_TRUE(usbip::DecodeRequest(header, &back));
  EXPECT_EQ(back.command, usbip::kCmdUnlink);
  EXPECT_EQ(back.unlink_seqnum, 7u);

  usbip::Return ret;
  // Errors travel as negative errno values, so the sign must survive the conversion to bytes and
  // back.
  usbip::EncodeRetSubmit(5, -EPIPE, 0, header);
  usbip::DecodeReturn(header, &ret);
  EXPECT_EQ(ret.command, usbip::kRetSubmit);
  EXPECT_EQ(ret.seqnum, 5u);
  EXPECT_EQ(ret.status, -EPIPE);
  usbip::EncodeRetUnlink(9, -ECONNRESET, header);
  usbip::DecodeReturn(header, &ret);
  EXPECT_EQ(ret.command, usbip::kRetUnlink);
  EXPECT_EQ(ret.status, -ECONNRESET);

  // Only the low byte is replaced, as the command's other bytes are already zero.
  header[3] = usbip::kRetSubmit;  // the host never sends a return
  EXPECT_FALSE(usbip::DecodeRequest(header, &back));
}

// The data is cut to the length the hub reported, so its size is the number of bytes answered.
struct Answer {
  int status = 0;
  std::vector<uint8_t> data;
};

// The room is the size of the URB's buffer and is separate from the length in setup bytes 6 and 7.
// A test can therefore ask for more than the buffer holds.
Answer Ask(usbip::HubDevice& hub, std::vector<uint8_t> setup, uint32_t room = 64) {
  Answer a;
  a.data.resize(room);
  uint32_t actual = 0;
  a.status = hub.Control(setup.data(), a.data.data(), room, &actual);
  a.data.resize(actual);
  return a;
}

// The requests of an enumeration and of the hub driver's probe, in the order they come.
TEST(UsbipHubDevice, AnswersEnumerationAndTheHubDriver) {
  // One USB 3 hub shows up as two devices, a USB 2 hub and a SuperSpeed half, whose descriptors
  // and port status bits differ.
  for (const bool super : {false, true}) {
    SCOPED_TRACE(super ? "SuperSpeed half" : "USB 2 hub");
    usbip::HubIdentity id{0x2C7E, static_cast<uint16_t>(super ? 0x8620 : 0x0620), super, false, 4};
    usbip::HubDevice hub(id, [](const uint8_t*, uint8_t*) { return 0; });

    // The descriptor is 18 bytes long, but the host asks for 8, and the answer must stop there.
    Answer a = Ask(hub, {0x80, 6, 0, 1, 0, 0, 8, 0});  // the first 8 bytes, for bMaxPacketSize0
    EXPECT_EQ(a.status, 0);
    EXPECT_EQ(a.data.size(), 8u);
    a = Ask(hub, {0x80, 6, 0, 1, 0, 0, 18, 0});
    ASSERT_EQ(a.data.size(), 18u);
    EXPECT_EQ(a.data[4], 9) << "hub class";
    EXPECT_EQ(a.data[3], super ? 3 : 2) << "bcdUSB";
    EXPECT_EQ(a.data[8] | a.data[9] << 8, 0x2C7E);
    // The request and the buffer are both larger than the descriptor, so the size that comes back
    // is the descriptor's own. For USB 2 that is 9 + 9 + 7 = 25 bytes; the SuperSpeed companion
    // adds 6, which makes 31.
    a = Ask(hub, {0x80, 6, 0, 2, 0, 0, 255, 0}, 255);
    ASSERT_GE(a.data.size(), 9u);
    EXPECT_EQ(a.data.size(), static_cast<size_t>(a.data[2] | a.data[3] << 8)) << "wTotalLength";
    EXPECT_EQ(a.data.size(), super ? 31u : 25u) << "SuperSpeed adds the endpoint companion";
    a = Ask(hub, {0x80, 6, 0, 15, 0, 0, 5, 0});
    EXPECT_EQ(a.status, super ? 0 : -EPIPE) << "a plain USB 2.0 hub has no BOS";
    EXPECT_EQ(Ask(hub, {0x00, 9, 1, 0, 0, 0, 0, 0}).status, 0);  // SET_CONFIGURATION 1

    // The hub descriptor's type depends on the speed, 0x2A for SuperSpeed and 0x29 for USB 2. Each
    // half must stall the other's type.
    a = Ask(hub, {0xA0, 6, 0, static_cast<uint8_t>(super ? 0x2A : 0x29), 0, 0, 64, 0});
    EXPECT_EQ(a.status, 0);
    ASSERT_GE(a.data.size(), 3u);
    EXPECT_EQ(a.data.size(), a.data[0]);
    EXPECT_EQ(a.data[2], 4) << "ports";
    a = Ask(hub, {0xA0, 6, 0, static_cast<uint8_t>(super ? 0x29 : 0x2A), 0, 0, 64, 0});
    EXPECT_EQ(a.status, -EPIPE) << "the other speed's hub descriptor";
    a = Ask(hub, {0xA0, 0, 0, 0, 0, 0, 4, 0});  // hub status
    EXPECT_EQ(a.data, std::vector<uint8_t>(4, 0));
    // Only SuperSpeed hubs know SET_HUB_DEPTH, so the USB 2 hub stalls it.
    EXPECT_EQ(Ask(hub, {0x20, 12, 1, 0, 0, 0, 0, 0}).status, super ? 0 : -EPIPE);  // depth

    // The power bit sits in a different place for each speed: bit 9 of the port status for
    // SuperSpeed, bit 8 for USB 2.
    const uint16_t power = super ? 0x0200 : 0x0100;
    a = Ask(hub, {0xA3, 0, 0, 0, 2, 0, 4, 0});
    // A SuperSpeed port also reports its link state, in bits 5 to 8: 0x0080 is state 4, disabled.
    // After power on it is state 5, waiting for a device, so the status becomes 0x0200 + 0x00A0 =
    // 0x02A0.
    EXPECT_EQ(a.data[0] | a.data[1] << 8, super ? 0x0080 : 0) << "unpowered";
    EXPECT_EQ(Ask(hub, {0x23, 3, 8, 0, 2, 0, 0, 0}).status, 0);  // port 2 power on
    a = Ask(hub, {0xA3, 0, 0, 0, 2, 0, 4, 0});
    EXPECT_EQ(a.data[0] | a.data[1] << 8, super ? power | 0x00A0 : power) << "empty, powered";
    EXPECT_EQ(a.data[2] | a.data[3] << 8, 0) << "nothing changed";
    // Ports count from 1, so with four ports both 0 and 5 are out of range.
    EXPECT_EQ(Ask(hub, {0xA3, 0, 0, 0, 0, 0, 4, 0}).status, -EPIPE) << "port 0";
    EXPECT_EQ(Ask(hub, {0xA3, 0, 0, 0, 5, 0, 4, 0}).status, -EPIPE) << "port 5 of 4";
    EXPECT_EQ(Ask(hub, {0xA0, 0x55, 0, 0, 0, 0, 0, 0}).status, -EPIPE) << "unknown request";
  }
}

// Linux suspends an idle hub only when it offers remote wakeup: in its configuration's
// attributes, and by accepting SET_FEATURE(DEVICE_REMOTE_WAKEUP) before each suspend.
TEST(UsbipHubDevice, OffersRemoteWakeupOnlyWhenItsIdentitySaysSo) {
  for (const bool super : {false, true}) {
    for (const bool wakeup : {true, false}) {
      SCOPED_TRACE(std::string(super ? "SuperSpeed half" : "USB 2 hub") +
                   (wakeup ? ", remote wakeup" : ", no remote wakeup"));
      usbip::HubIdentity id{0x2C7E, 0x0620, super, false, 4};
      id.remote_wakeup = wakeup;
      usbip::HubDevice hub(id, [](const uint8_t*, uint8_t*) { return 0; });
      // Nine bytes cover the configuration descriptor itself, and its attributes are at byte 7.
      const Answer config = Ask(hub, {0x80, 6, 0, 2, 0, 0, 9, 0});
      ASSERT_EQ(config.data.size(), 9u);
      // 0xC0 is the bit that is always set plus self-powered; remote wakeup adds 0x20, which gives
      // 0xE0.
      EXPECT_EQ(config.data[7], wakeup ? 0xE0 : 0xC0) << "self-powered either way";
      EXPECT_EQ(Ask(hub, {0x00, 3, 1, 0, 0, 0, 0, 0}).status, wakeup ? 0 : -EPIPE);
      // Clearing the feature follows the same rule as setting it: a hub that does not offer wakeup
      // stalls both.
      EXPECT_EQ(Ask(hub, {0x00, 1, 1, 0, 0, 0, 0, 0}).status, wakeup ? 0 : -EPIPE);
      // The request number is the same 3, but it is addressed to a port, so the wakeup setting
      // must not affect it.
      EXPECT_EQ(Ask(hub, {0x23, 3, 8, 0, 1, 0, 0, 0}).status, 0) << "port power is not wakeup";
    }
  }
}

// The model is a callback that sees the raw setup and returns 0 or a negative errno, which becomes
// the URB's status.
TEST(UsbipHubDevice, PassesVendorRequestsToTheModel) {
  std::vector<uint8_t> seen;
  usbip::HubDevice hub(usbip::HubIdentity{0x2C7E, 0x0620, false, false, 4},
                       [&](const uint8_t* setup, uint8_t* data) {
                         // Copies the eight bytes so that they can be checked after the call has
                         // returned.
                         seen.assign(setup, setup + 8);
                         if (setup[1] == 0xB3) return -EPIPE;
                         // Takes only the low byte of the length, which is enough for the lengths
                         // used here, all below 256.
                         std::memset(data, 0xAB, setup[6]);
                         return 0;
                       });
  Answer a = Ask(hub, {0xC0, 0xA0, 0, 0, 0, 0, 32, 0});
  EXPECT_EQ(a.status, 0);
  EXPECT_EQ(a.data, std::vector<uint8_t>(32, 0xAB));
  EXPECT_EQ(seen[1], 0xA0);
  a = Ask(hub, {0xC0, 0xB3, 0, 0, 0, 0, 16, 0});
  EXPECT_EQ(a.status, -EPIPE) << "a stall of the model is the URB's";
  EXPECT_TRUE(a.data.empty());
  // The setup asks for 128 bytes and the buffer holds 64. That is reported as an overflow, not as
  // the stall a refused request gets.
  EXPECT_EQ(Ask(hub, {0xC0, 0xA0, 0, 0, 0, 0, 128, 0}, 64).status, -EOVERFLOW)
      << "more than the URB's buffer";
}

}  // namespace
