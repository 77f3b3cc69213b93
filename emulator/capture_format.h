// The text of a capture: what a hub answered to one session of the library (QSHUB_CAPTURE), as
// lines a person can read and diff. The library writes it and the bench replays it, so both take
// its form from here. emulator/README.md describes the format for people.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "protocol/protocol.h"

namespace qshub::emu {

constexpr const char* kCaptureFirstLine = "# QsHubLib capture, format 1";

// A hub as an enumeration or an open names it.
struct CaptureHubFields {
  uint16_t vid = 0;
  uint16_t pid = 0;
  uint32_t speed = 0;
  uint32_t location_a = 0;
  uint32_t location_b = 0;
};

// The writer: the library's capture transport (qshublib/capture_transport.h) writes a capture
// with these alone, and ParseCapture below reads it; each returns whole lines.

// The lines that open a capture file; `started` is the wall-clock time it began, for people.
std::string CaptureHeader(const std::string& started);
// "ok", "no-device", ...: the word for a result in a capture.
const char* CaptureStatusWord(protocol::Status status);
// "@<ms> " : the time stamp that begins every call's line, milliseconds since the capture began.
std::string CaptureTime(uint64_t ms);
// "2C7E:8620 speed 3 location 2 1"
std::string CaptureHub(const CaptureHubFields& hub);
// The line of one control transfer on device `device` and, below it, the data rows: the bytes
// sent for an OUT transfer, the bytes received for an IN transfer that succeeded. Each row holds
// 16 bytes at an offset; a run of rows of one value is one row with the range.
std::string CaptureTransfer(uint64_t ms, uint32_t device, const uint8_t setup[8],
                            const uint8_t* data, protocol::Status status);
// "@<ms> #<device> <call> -> <result>[ <answer>]": a call on an open device that moves no data
// (speed, ids, location, close) and what it answered.
std::string CaptureCall(uint64_t ms, uint32_t device, const char* call, protocol::Status status,
                        const std::string& answer);

// One hub of a scan, with the address it had on its bus.
struct CaptureScanHub {
  CaptureHubFields fields;
  uint32_t address = 0;
};
// "@<ms> enumerate -> <n> hubs" and below it a row "  hub <hub> address <a>" for each hub.
std::string CaptureScan(uint64_t ms, const std::vector<CaptureScanHub>& hubs);

// "@<ms> open <index> -> #<device> <hub> "<description>"": an open that gave a device, which
// the capture counts from 1 over the whole file.
std::string CaptureOpened(uint64_t ms, uint32_t index, uint32_t device, const CaptureHubFields& hub,
                          const std::string& description);
// Why an open gave no device.
enum class CaptureOpenFailure { kNoHub, kNoPermission, kBusy, kFailed };
// "@<ms> open <index> -> none", or "-> no-permission "<hub>"", "-> busy <holder> "<hub>"",
// "-> failed "<hub>"" with the hub that could not be had.
std::string CaptureOpenFailed(uint64_t ms, uint32_t index, CaptureOpenFailure why, uint32_t holder,
                              const std::string& hub);

// What replay needs of a capture: for every hub that was opened, the transfers it answered in
// order, over all its opens and resets.
struct CapturedTransfer {
  int line = 0;  // in the capture file, for the people who read a departure
  uint8_t setup[8] = {};
  std::vector<uint8_t> data;  // sent (OUT) or answered (IN, when ok)
  protocol::Status status = protocol::kOk;
};

struct CapturedHub {
  CaptureHubFields fields;
  std::vector<CapturedTransfer> transfers;
};

struct Capture {
  std::vector<CapturedHub> hubs;  // in the order they were first opened
};

// The reader. Reads a capture. Strict: a line that is not of the format fails with its number in
// `error`.
bool ParseCapture(const std::string& text, Capture* capture, std::string* error);

// "C0 B3 0000 0001 1000 ReadFlash2": a setup packet as the capture writes it.
std::string DescribeSetup(const uint8_t setup[8]);

}  // namespace qshub::emu
