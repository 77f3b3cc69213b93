// Feeds arbitrary text to the capture reader, as a capture sent from the field reaches
// `qshub-emu replay`, and replays what it accepts. A capture that reads must:
// - name only hubs a bench can be made of, so that a replay never fails half-way through
//   making its bench;
// - replay as captured: each hub's transfers, asked in their order, are answered with the
//   captured result and data without a departure, a transfer past the end or other than the
//   captured one departs and moves nothing on, and a captured vanished-device failure is
//   passed only for its own request;
// - read back the same after it is written again with the writer's own functions.
// Inputs that once broke the reader are kept in seeds/, beside the captures that the
// end-to-end tests keep.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "emulator/bench_config.h"
#include "emulator/capture_format.h"
#include "emulator/replay_hub.h"

namespace {

namespace emu = qshub::emu;
namespace p = qshub::protocol;

void Require(bool condition) {
  if (!condition) std::abort();
}

bool BenchCanServe(const emu::CaptureHubFields& f) {
  std::string error;
  return emu::ValidateEntry(0, "VID", std::to_string(f.vid), &error) &&
         emu::ValidateEntry(0, "PID", std::to_string(f.pid), &error) &&
         emu::ValidateEntry(0, "Speed", std::to_string(f.speed), &error) &&
         emu::ValidateEntry(0, "Location",
                            std::to_string(f.location_a) + " " + std::to_string(f.location_b),
                            &error);
}

bool CarriesData(const uint8_t setup[8], p::Status status) {
  return !p::IsDeviceToHost(p::DecodeSetup(setup)) || status == p::kOk;
}

void RequireReplaysAsCaptured(const emu::CapturedHub& hub) {
  uint32_t at = 0;
  std::vector<uint8_t> buffer;
  for (const emu::CapturedTransfer& t : hub.transfers) {
    const p::Setup s = p::DecodeSetup(t.setup);
    buffer.assign(s.length, 0xA5);
    if (!p::IsDeviceToHost(s) && s.length > 0) std::memcpy(buffer.data(), t.data.data(), s.length);
    // A request that differs from the captured one in its last setup byte departs first.
    uint8_t other[8];
    std::memcpy(other, t.setup, 8);
    other[6] ^= 1;
    std::vector<uint8_t> other_data(p::DecodeSetup(other).length, 0);
    const emu::ReplayAnswer off = emu::ReplayTransfer(hub, &at, other, other_data.data());
    Require(!off.departure.empty() && off.status == p::kRefused && !off.reset);
    if (t.status != p::kNoDevice) Require(!emu::ReplayGoneTransfer(hub, &at, t.setup));

    const uint32_t before = at;
    const emu::ReplayAnswer answer = emu::ReplayTransfer(hub, &at, t.setup, buffer.data());
    Require(answer.departure.empty() && answer.status == t.status && at == before + 1);
    if (p::IsDeviceToHost(s) && t.status == p::kOk && s.length > 0)
      Require(std::memcmp(buffer.data(), t.data.data(), s.length) == 0);
  }
  uint8_t status_request[8];
  p::Setup s;
  s.request_type = p::kRequestTypeIn;
  s.request = p::kStatus;
  s.length = p::kStatusSize;
  p::EncodeSetup(s, status_request);
  uint8_t block[p::kStatusSize];
  const emu::ReplayAnswer past = emu::ReplayTransfer(hub, &at, status_request, block);
  Require(!past.departure.empty() && at == hub.transfers.size());
  Require(!emu::ReplayGoneTransfer(hub, &at, status_request));
}

std::string WrittenAgain(const emu::Capture& capture) {
  std::string text = emu::CaptureHeader("again");
  for (size_t n = 0; n < capture.hubs.size(); ++n) {
    const uint32_t device = static_cast<uint32_t>(n + 1);
    text += emu::CaptureTime(0) + "open " + std::to_string(n) + " -> #" + std::to_string(device) +
            " " + emu::CaptureHub(capture.hubs[n].fields) + "\n";
    for (const emu::CapturedTransfer& t : capture.hubs[n].transfers) {
      const uint8_t* data = CarriesData(t.setup, t.status) ? t.data.data() : nullptr;
      text += emu::CaptureTransfer(0, device, t.setup, data, t.status);
    }
  }
  return text;
}

bool SameHub(const emu::CapturedHub& a, const emu::CapturedHub& b) {
  if (a.fields.vid != b.fields.vid || a.fields.pid != b.fields.pid ||
      a.fields.speed != b.fields.speed || a.fields.location_a != b.fields.location_a ||
      a.fields.location_b != b.fields.location_b || a.transfers.size() != b.transfers.size())
    return false;
  for (size_t i = 0; i < a.transfers.size(); ++i) {
    const emu::CapturedTransfer& x = a.transfers[i];
    const emu::CapturedTransfer& y = b.transfers[i];
    if (std::memcmp(x.setup, y.setup, 8) != 0 || x.data != y.data || x.status != y.status)
      return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  emu::Capture capture;
  std::string error;
  if (!emu::ParseCapture(text, &capture, &error)) {
    Require(!error.empty());
    return 0;
  }
  for (const emu::CapturedHub& hub : capture.hubs) {
    Require(BenchCanServe(hub.fields));
    for (const emu::CapturedTransfer& t : hub.transfers) {
      const size_t carried = CarriesData(t.setup, t.status) ? p::DecodeSetup(t.setup).length : 0;
      Require(t.data.size() == carried);
    }
    RequireReplaysAsCaptured(hub);
  }
  emu::Capture again;
  Require(emu::ParseCapture(WrittenAgain(capture), &again, &error));
  Require(again.hubs.size() == capture.hubs.size());
  for (size_t n = 0; n < capture.hubs.size(); ++n) Require(SameHub(capture.hubs[n], again.hubs[n]));
  return 0;
}
