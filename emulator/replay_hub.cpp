/*
 * Answers transfers by walking a capture in order, with the caller's *position as the only state.
 * ReplayTransfer compares the setup and then any OUT data with the entry there, and only a full
 * match moves the position on. A departure leaves it in place, and nothing here remembers that one
 * happened. ReplayGoneTransfer steps over a captured kNoDevice failure by the same position.
 */
#include "emulator/replay_hub.h"

#include <algorithm>
#include <cstring>

namespace qshub::emu {
namespace p = qshub::protocol;

namespace {

bool IsReset(const p::Setup& s) {
  return s.request_type == p::kRequestTypeOut &&
         (s.request == p::kSoftwareReset || s.request == p::kFirmwareReset ||
          s.request == p::kResetCode);
}

// A few bytes around the first difference, enough to see what differs without the whole block.
std::string BytesAt(const uint8_t* data, size_t size, size_t at) {
  // Needs at < size, or the subtraction wraps. For size 12 and at 2 it shows bytes 2 to 9 and adds
  // " ..." because two remain.
  const size_t n = std::min<size_t>(8, size - at);
  std::string text;
  for (size_t i = 0; i < n; ++i) {
    static const char kDigits[] = "0123456789ABCDEF";
    text += {kDigits[data[at + i] >> 4], kDigits[data[at + i] & 15], ' '};
  }
  text.pop_back();
  return text + (at + n < size ? " ..." : "");
}

// Takes a zero-based position and counts from 1. Past the end of a five-transfer capture it says
// "request 6 of 5", without a capture line.
std::string Where(const CapturedHub& hub, uint32_t position) {
  std::string text =
      "request " + std::to_string(position + 1) + " of " + std::to_string(hub.transfers.size());
  if (position < hub.transfers.size())
    text += " (capture line " + std::to_string(hub.transfers[position].line) + ")";
  return text;
}

}  // namespace

ReplayAnswer ReplayTransfer(const CapturedHub& hub, uint32_t* position, const uint8_t setup[8],
                            uint8_t* data) {
  ReplayAnswer answer;
  const p::Setup s = p::DecodeSetup(setup);
  const std::string got = DescribeSetup(setup);
  // Set early so that each departure below returns it; a match replaces it with the captured
  // status.
  answer.status = p::kRefused;
  if (*position >= hub.transfers.size()) {
    answer.departure = "departs from its capture at " + Where(hub, *position) +
                       ": expected the end of the capture, got " + got;
    return answer;
  }
  const CapturedTransfer& want = hub.transfers[*position];
  // All eight bytes include the length, so past this point s.length is the captured length too.
  // The steps below rely on want.data holding that many bytes.
  if (std::memcmp(want.setup, setup, 8) != 0) {
    answer.departure = "departs from its capture at " + Where(hub, *position) + ": expected " +
                       DescribeSetup(want.setup) + ", got " + got;
    return answer;
  }
  // OUT data is compared whatever status was captured, so a request that failed then must still
  // send the same bytes.
  if (!p::IsDeviceToHost(s) && s.length > 0) {
    const uint8_t* sent = data;
    const uint8_t* end = sent + s.length;
    const auto diff = std::mismatch(sent, end, want.data.data());
    if (diff.first != end) {
      const size_t at = static_cast<size_t>(diff.first - sent);
      answer.departure = "departs from its capture at " + Where(hub, *position) + ": " + got +
                         " sends other data at byte " + std::to_string(at) + ": expected " +
                         BytesAt(want.data.data(), want.data.size(), at) + ", got " +
                         BytesAt(data, s.length, at);
      return answer;
    }
  }
  if (p::IsDeviceToHost(s) && want.status == p::kOk && s.length > 0)
    std::memcpy(data, want.data.data(), s.length);
  *position += 1;
  answer.status = want.status;
  // A captured reset request that did not succeed leaves this false.
  answer.reset = IsReset(s) && want.status == p::kOk;
  return answer;
}

bool ReplayGoneTransfer(const CapturedHub& hub, uint32_t* position, const uint8_t setup[8]) {
  if (*position >= hub.transfers.size()) return false;
  const CapturedTransfer& want = hub.transfers[*position];
  // Any mismatch returns before *position moves, so the same entry is still next for the following
  // transfer.
  if (want.status != p::kNoDevice || std::memcmp(want.setup, setup, 8) != 0) return false;
  *position += 1;
  return true;
}

}  // namespace qshub::emu
