/*
 * Turns what happens on hubs into the lines of a capture, and turns such text back into the list
 * of transfers each opened hub answered. The writing functions build the text of one event at a
 * time, with DataRows adding the bytes of a transfer. ParseCapture checks the first line and feeds
 * the others in order to a Parser, which remembers between lines the hub behind a device number
 * and the transfer still taking data rows. A transfer's length is checked when the next call's
 * line arrives, so Finish must follow the last line. Writer and reader have to change together.
 */
#include "emulator/capture_format.h"

#include <cstdio>
#include <map>
#include <sstream>

#include "emulator/bench_config.h"

namespace qshub::emu {
namespace p = qshub::protocol;

namespace {

// DataRow limits a byte row by this as well, and its error text spells the number out.
constexpr uint32_t kRowBytes = 16;

// Pads with zeros but never cuts: 0x20 at 4 digits gives "0020", and a value that needs more
// digits gets them.
std::string HexWord(uint32_t v, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "%0*X", digits, v);
  return text;
}

bool RowIsOneValue(const uint8_t* row, uint32_t n) {
  for (uint32_t i = 1; i < n; ++i)
    if (row[i] != row[0]) return false;
  return true;
}

std::string DataRows(const uint8_t* data, uint32_t n) {
  std::string rows;
  // `at` stays a multiple of 16 until the last row, because both branches move it by whole rows
  // and just the tail can be shorter.
  for (uint32_t at = 0; at < n;) {
    const uint32_t len = std::min(kRowBytes, n - at);
    // Whole rows of one value run on as long as the value does; a lone such row stays a row.
    uint32_t end = at;
    // The last test ties each further row to the value at `at`, so a row of 00 after a row of FF
    // ends the run. The bound keeps a partial tail out of it: 40 bytes of FF give "0000-001F: FF"
    // and then a plain row at 0020 with eight bytes.
    while (end + kRowBytes <= n && RowIsOneValue(data + end, kRowBytes) && data[end] == data[at])
      end += kRowBytes;
    if (end - at >= 2 * kRowBytes) {
      rows +=
          "  " + HexWord(at, 4) + "-" + HexWord(end - 1, 4) + ": " + HexWord(data[at], 2) + "\n";
      at = end;
      continue;
    }
    rows += "  " + HexWord(at, 4) + ":";
    for (uint32_t i = 0; i < len; ++i) rows += " " + HexWord(data[at + i], 2);
    rows += "\n";
    at += len;
  }
  return rows;
}

// Splits at any white space, so indentation is lost and a quoted description falls into several
// words. Line therefore looks at the raw text to tell a continuation from a call.
std::vector<std::string> Words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

// Takes 1 to `digits` digits in either case, so a caller that needs an exact width checks it
// itself. With at most 8 digits the shifts cannot overflow. On failure `value` keeps what it had.
bool Hex(const std::string& text, size_t digits, uint32_t* value) {
  if (text.empty() || text.size() > digits) return false;
  uint32_t v = 0;
  for (char c : text) {
    int d = c >= '0' && c <= '9'   ? c - '0'
            : c >= 'A' && c <= 'F' ? c - 'A' + 10
            : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                   : -1;
    if (d < 0) return false;
    v = v << 4 | static_cast<uint32_t>(d);
  }
  *value = v;
  return true;
}

bool Decimal(const std::string& text, uint32_t* value) {
  uint64_t n;
  // The test of the first character turns away signs and blanks before ParseNumber sees them, and
  // the limit lets the result fit 32 bits.
  if (text.empty() || text[0] < '0' || text[0] > '9' || !ParseNumber(text, 0xFFFFFFFFu, &n))
    return false;
  *value = static_cast<uint32_t>(n);
  return true;
}

bool StatusOfWord(const std::string& word, p::Status* status) {
  // Finds the status by asking CaptureStatusWord for each one, so the words are spelled in one
  // place. A status added after kTimeout needs this loop's end moved, or its word will not be read
  // back.
  for (int s = p::kOk; s <= p::kTimeout; ++s) {
    if (word == CaptureStatusWord(static_cast<p::Status>(s))) {
      *status = static_cast<p::Status>(s);
      return true;
    }
  }
  return false;
}

// "2C7E:8620 speed 3 location 2 1" from words[at...].
bool HubOfWords(const std::vector<std::string>& w, size_t at, CaptureHubFields* hub) {
  // Nine characters with the colon at index 4 leave exactly four digits on each side, which Hex
  // alone would not demand. Words past the sixth are let through, since an open's line goes on
  // with the description.
  if (w.size() < at + 6 || w[at].size() != 9 || w[at][4] != ':' || w[at + 1] != "speed" ||
      w[at + 3] != "location")
    return false;
  uint32_t vid, pid;
  if (!Hex(w[at].substr(0, 4), 4, &vid) || !Hex(w[at].substr(5), 4, &pid)) return false;
  hub->vid = static_cast<uint16_t>(vid);
  hub->pid = static_cast<uint16_t>(pid);
  // A speed code is 1, 2 or 3; any other cannot be a hub the library opened, nor a bench hub.
  return Decimal(w[at + 2], &hub->speed) && hub->speed >= 1 && hub->speed <= 3 &&
         Decimal(w[at + 4], &hub->location_a) && Decimal(w[at + 5], &hub->location_b);
}

// Reads the rows "  OOOO: XX XX ..." and "  OOOO-LLLL: XX" of one transfer into `data`.
bool DataRow(const std::vector<std::string>& w, std::vector<uint8_t>* data, std::string* why) {
  // Line has already turned away lines without words, so w[0] exists.
  const std::string& where = w[0];
  if (where.empty() || where.back() != ':') {
    *why = "expected a data row \"OFFSET: BYTES\"";
    return false;
  }
  const std::string range = where.substr(0, where.size() - 1);
  const size_t dash = range.find('-');
  uint32_t first, last = 0;
  if (!Hex(range.substr(0, dash), 4, &first) ||
      (dash != std::string::npos && !Hex(range.substr(dash + 1), 4, &last))) {
    *why = "bad data offset \"" + where + "\"";
    return false;
  }
  // Rows must follow each other without gap or overlap: after "0000-001F: FF" the next offset has
  // to be 0020, the 32 bytes held so far.
  if (first != data->size()) {
    *why =
        "data row at " + HexWord(first, 4) + " where " + HexWord(data->size(), 4) + " comes next";
    return false;
  }
  uint32_t byte;
  if (dash != std::string::npos) {
    // A range that runs backwards has to be refused before the subtraction below, which is
    // unsigned and would wrap to a huge count. Both ends are included, so 0000-001F adds 0x1F - 0
    // + 1 = 32 bytes.
    if (w.size() != 2 || last < first || !Hex(w[1], 2, &byte)) {
      *why = "a run row is \"FIRST-LAST: XX\"";
      return false;
    }
    data->insert(data->end(), last - first + 1, static_cast<uint8_t>(byte));
    return true;
  }
  if (w.size() < 2 || w.size() > kRowBytes + 1) {
    *why = "a data row holds 1 to 16 bytes";
    return false;
  }
  for (size_t i = 1; i < w.size(); ++i) {
    // Hex would take a single digit, so the width is checked too.
    if (!Hex(w[i], 2, &byte) || w[i].size() != 2) {
      *why = "bad byte \"" + w[i] + "\"";
      return false;
    }
    data->push_back(static_cast<uint8_t>(byte));
  }
  return true;
}

// Fills a Capture from one line at a time, in file order. After a false return the capture may be
// half filled and parsing has to stop.
class Parser {
 public:
  explicit Parser(Capture* capture) : capture_(capture) {}

  bool Line(int number, const std::string& line, std::string* why) {
    number_ = number;
    // A comment or blank line leaves the open transfer as it is, so it may stand between two data
    // rows.
    if (line.empty() || line[0] == '#') return true;
    const std::vector<std::string> w = Words(line);
    if (w.empty()) return true;
    if (line[0] == ' ') return Continuation(w, why);
    // An unindented line closes the transfer above it before anything else is read. A wrong length
    // is thus noticed here, which is why EndTransfer's message names the transfer's own line.
    if (!EndTransfer(why)) return false;
    uint32_t ms;
    if (w[0].size() < 2 || w[0][0] != '@' || !Decimal(w[0].substr(1), &ms) || w.size() < 2) {
      *why = "a call's line starts with its time, such as \"@120\"";
      return false;
    }
    in_enumeration_ = false;
    if (w[1] == "enumerate") {
      in_enumeration_ = true;
      return true;
    }
    if (w[1] == "open") return Open(w, why);
    if (w[1].size() > 1 && w[1][0] == '#') return DeviceCall(w, why);
    *why = "unknown call \"" + w[1] + "\"";
    return false;
  }

  // No call follows the last transfer to close it, so its length would go unchecked without this.
  bool Finish(std::string* why) { return EndTransfer(why); }

 private:
  bool Continuation(const std::vector<std::string>& w, std::string* why) {
    // The rows of a scan are accepted and dropped, because replay needs just the hubs that were
    // opened.
    if (in_enumeration_ && w[0] == "hub") return true;
    if (!open_transfer_) {
      *why = "an indented row belongs below a transfer or an enumeration";
      return false;
    }
    return DataRow(w, &open_transfer_->data, why);
  }

  // "@T open I -> #D VID:PID speed S location A B ..." or "@T open I -> none" and the like.
  bool Open(const std::vector<std::string>& w, std::string* why) {
    // Five words are the least an open has, "@T open I -> none", and make w[4] below readable.
    if (w.size() < 5 || w[3] != "->") {
      *why = "an open reads \"open INDEX -> RESULT\"";
      return false;
    }
    if (w[4][0] != '#') return true;  // no hub came of it
    uint32_t device;
    CaptureHubFields fields;
    if (!Decimal(w[4].substr(1), &device) || !HubOfWords(w, 5, &fields)) {
      *why = "an open that succeeded reads \"-> #N VID:PID speed S location A B\"";
      return false;
    }
    size_t hub = 0;
    // The location alone identifies a hub. If #1 and #2 were both opened at location 2 1, their
    // transfers join one list in file order, and the hub keeps the ids and speed of its first
    // open.
    while (hub < capture_->hubs.size() &&
           (capture_->hubs[hub].fields.location_a != fields.location_a ||
            capture_->hubs[hub].fields.location_b != fields.location_b))
      ++hub;
    if (hub == capture_->hubs.size()) capture_->hubs.push_back(CapturedHub{fields, {}});
    // An index rather than a pointer, because adding a hub can move the elements of `hubs`.
    hub_of_device_[device] = hub;
    return true;
  }

  bool DeviceCall(const std::vector<std::string>& w, std::string* why) {
    uint32_t device;
    if (!Decimal(w[1].substr(1), &device) || !hub_of_device_.count(device)) {
      *why = "device " + w[1] + " was never opened";
      return false;
    }
    // These calls carry nothing for replay. A close leaves the device number in the map.
    if (w.size() >= 3 &&
        (w[2] == "speed" || w[2] == "ids" || w[2] == "location" || w[2] == "close"))
      return true;
    // "#D RT RQ VVVV IIII LLLL Name -> word"
    CapturedTransfer t;
    t.line = number_;
    uint32_t rt, rq, value, index, length;
    // Ten words counting the time and the device. The name, w[7], may be any word, as the setup
    // bytes decide what the request is.
    if (w.size() != 10 || !Hex(w[2], 2, &rt) || !Hex(w[3], 2, &rq) || !Hex(w[4], 4, &value) ||
        !Hex(w[5], 4, &index) || !Hex(w[6], 4, &length) || w[8] != "->" ||
        !StatusOfWord(w[9], &t.status)) {
      *why = "a transfer reads \"#N TYPE REQUEST VALUE INDEX LENGTH NAME -> RESULT\"";
      return false;
    }
    p::Setup s;
    s.request_type = static_cast<uint8_t>(rt);
    s.request = static_cast<uint8_t>(rq);
    s.value = static_cast<uint16_t>(value);
    s.index = static_cast<uint16_t>(index);
    s.length = static_cast<uint16_t>(length);
    p::EncodeSetup(s, t.setup);
    std::vector<CapturedTransfer>& list = capture_->hubs[hub_of_device_[device]].transfers;
    list.push_back(t);
    // Points into the vector, which is sound because Line calls EndTransfer, and so clears this,
    // before another transfer or hub can be added.
    open_transfer_ = &list.back();
    return true;
  }

  // The data below a transfer must be all of it: what the hub would otherwise answer is unknown.
  bool EndTransfer(std::string* why) {
    CapturedTransfer* t = open_transfer_;
    open_transfer_ = nullptr;
    if (!t) return true;
    const p::Setup s = p::DecodeSetup(t->setup);
    // An OUT transfer lists what was sent even if it failed, an IN transfer lists an answer just
    // when it succeeded. An IN of length 1000 hex thus needs 4096 bytes with "ok" and none with
    // "timeout".
    const bool carries = !p::IsDeviceToHost(s) || t->status == p::kOk;
    const size_t want = carries ? s.length : 0;
    if (t->data.size() != want) {
      *why = "the transfer of line " + std::to_string(t->line) + " holds " +
             std::to_string(t->data.size()) + " data bytes where its length says " +
             std::to_string(want);
      return false;
    }
    return true;
  }

  Capture* capture_;
  int number_ = 0;
  bool in_enumeration_ = false;
  // From the number in "#N" to an index in capture_->hubs; several numbers may lead to one hub.
  std::map<uint32_t, size_t> hub_of_device_;
  // The transfer that takes the next data rows, or null when an indented data row would be an
  // error.
  CapturedTransfer* open_transfer_ = nullptr;
};

}  // namespace

// The lines after the first start with '#', so Parser skips them; `started` must not contain a
// line break.
std::string CaptureHeader(const std::string& started) {
  return std::string(kCaptureFirstLine) + "\n# started " + started +
         "\n# @ms since the start, the call, -> its result; data rows below a transfer.\n";
}

const char* CaptureStatusWord(p::Status status) {
  switch (status) {
    case p::kOk:
      return "ok";
    case p::kInvalidArgument:
      return "invalid";
    case p::kNoDevice:
      return "no-device";
    case p::kRefused:
      return "refused";
    case p::kIoError:
      return "io-error";
    case p::kTimeout:
      return "timeout";
  }
  // Reached by a value outside the enumeration; it still gives a word the reader knows.
  return "io-error";
}

std::string CaptureTime(uint64_t ms) {
  return "@" + std::to_string(ms) + " ";
}

std::string CaptureHub(const CaptureHubFields& hub) {
  return HexWord(hub.vid, 4) + ":" + HexWord(hub.pid, 4) + " speed " + std::to_string(hub.speed) +
         " location " + std::to_string(hub.location_a) + " " + std::to_string(hub.location_b);
}

std::string DescribeSetup(const uint8_t setup[8]) {
  const p::Setup s = p::DecodeSetup(setup);
  return HexWord(s.request_type, 2) + " " + HexWord(s.request, 2) + " " + HexWord(s.value, 4) +
         " " + HexWord(s.index, 4) + " " + HexWord(s.length, 4) + " " + p::OperationOf(s);
}

std::string CaptureTransfer(uint64_t ms, uint32_t device, const uint8_t setup[8],
                            const uint8_t* data, p::Status status) {
  const p::Setup s = p::DecodeSetup(setup);
  std::string text = CaptureTime(ms) + "#" + std::to_string(device) + " " + DescribeSetup(setup) +
                     " -> " + CaptureStatusWord(status) + "\n";
  // The same rule as in Parser::EndTransfer. If the two differ, the reader refuses what is written
  // here.
  const bool carries = !p::IsDeviceToHost(s) || status == p::kOk;
  if (carries && data && s.length > 0) text += DataRows(data, s.length);
  return text;
}

std::string CaptureCall(uint64_t ms, uint32_t device, const char* call, p::Status status,
                        const std::string& answer) {
  return CaptureTime(ms) + "#" + std::to_string(device) + " " + call + " -> " +
         CaptureStatusWord(status) + (answer.empty() ? "" : " " + answer) + "\n";
}

std::string CaptureScan(uint64_t ms, const std::vector<CaptureScanHub>& hubs) {
  std::string text = CaptureTime(ms) + "enumerate -> " + std::to_string(hubs.size()) + " hub" +
                     (hubs.size() == 1 ? "" : "s") + "\n";
  // The two leading blanks and the word "hub" are what Parser::Continuation recognises.
  for (const CaptureScanHub& hub : hubs) {
    text += "  hub " + CaptureHub(hub.fields) + " address " + std::to_string(hub.address) + "\n";
  }
  return text;
}

std::string CaptureOpened(uint64_t ms, uint32_t index, uint32_t device, const CaptureHubFields& hub,
                          const std::string& description) {
  return CaptureTime(ms) + "open " + std::to_string(index) + " -> #" + std::to_string(device) +
         " " + CaptureHub(hub) + " \"" + description + "\"\n";
}

std::string CaptureOpenFailed(uint64_t ms, uint32_t index, CaptureOpenFailure why, uint32_t holder,
                              const std::string& hub) {
  // No result here begins with '#', the mark by which Parser::Open tells an open that gave a
  // device. `holder` is used for kBusy alone.
  std::string text = CaptureTime(ms) + "open " + std::to_string(index) + " -> ";
  switch (why) {
    case CaptureOpenFailure::kNoHub:
      return text + "none\n";
    case CaptureOpenFailure::kNoPermission:
      text += "no-permission";
      break;
    case CaptureOpenFailure::kBusy:
      text += "busy " + std::to_string(holder);
      break;
    case CaptureOpenFailure::kFailed:
      text += "failed";
      break;
  }
  return text + " \"" + hub + "\"\n";
}

bool ParseCapture(const std::string& text, Capture* capture, std::string* error) {
  *capture = Capture();
  std::istringstream in(text);
  std::string line;
  // A capture that went through a mail client or a Windows editor may end its lines with CR LF,
  // its first line too.
  if (std::getline(in, line) && !line.empty() && line.back() == '\r') line.pop_back();
  // Empty text fails at `!in`; a first line without a line end still passes, since reaching the
  // end after reading characters is no failure.
  if (!in || line != kCaptureFirstLine) {
    *error = "not a capture: its first line is not \"" + std::string(kCaptureFirstLine) + "\"";
    return false;
  }
  Parser parser(capture);
  std::string why;
  // Counts from 2 because the first line is already consumed, so messages give the line as an
  // editor shows it.
  for (int number = 2; std::getline(in, line); ++number) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!parser.Line(number, line, &why)) {
      *error = "capture line " + std::to_string(number) + ": " + why;
      return false;
    }
  }
  if (!parser.Finish(&why)) {
    *error = "capture: " + why;
    return false;
  }
  return true;
}

}  // namespace qshub::emu
