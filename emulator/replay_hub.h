// A hub that answers from a capture (capture_format.h) instead of its model: each transfer must
// be the next one the capture holds, and is answered with what the real hub answered then. Where
// a run asks something else, the replay departs: the hub refuses that request and every one
// after it, and says where (the request, its place in the capture, what was expected, what came).
#pragma once

#include <cstdint>
#include <string>

#include "emulator/capture_format.h"
#include "protocol/protocol.h"

namespace qshub::emu {

struct ReplayAnswer {
  protocol::Status status = protocol::kOk;
  bool reset = false;     // the captured request reset the hub, which then left the bus
  std::string departure;  // set when this transfer departs from the capture
};

// Answers one transfer from `hub`'s captured transfers at *position, which it moves on. `data`
// holds setup.wLength bytes in either direction; an IN answer fills it.
ReplayAnswer ReplayTransfer(const CapturedHub& hub, uint32_t* position, const uint8_t setup[8],
                            uint8_t* data);

// A transfer that reaches the hub after it left the bus (an old handle after a reset) fails
// with kNoDevice before the hub sees it, on the bench as it did in the field; when the capture
// holds that failure next, it is passed. Returns whether it was.
bool ReplayGoneTransfer(const CapturedHub& hub, uint32_t* position, const uint8_t setup[8]);

}  // namespace qshub::emu
