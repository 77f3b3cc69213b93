#include "diag/trace_log.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/output_file.h"
#include "platform/system.h"

int32_t g_nLogCategory = 0;

namespace {

// A line holds at most 511 UTF-16 units; the 512th place is the terminator the
// line format has always reserved, so the longest line stays 511 units.
constexpr size_t kLineUnits = 512;
constexpr size_t kMaxUnits = kLineUnits - 1;
// Each UTF-16 unit takes at most three UTF-8 bytes, so this much UTF-8 always
// fills a whole line: the cut happens in UTF-16 units, never in the middle of a
// UTF-8 sequence of a character that still fits.
constexpr size_t kNarrowBytes = 3 * kMaxUnits + 1;

std::mutex g_traceLock;
// Guarded by g_traceLock.
platform::OutputFile g_traceFile;
int32_t g_traceEnabled = 0;
uint8_t g_lineBuffer[2 * kLineUnits];  // the line as UTF-16LE bytes

void PutUnit(size_t index, uint16_t unit) {
  g_lineBuffer[2 * index] = static_cast<uint8_t>(unit & 0xFF);
  g_lineBuffer[2 * index + 1] = static_cast<uint8_t>(unit >> 8);
}

uint16_t UnitAt(size_t index) {
  return static_cast<uint16_t>(g_lineBuffer[2 * index] | (g_lineBuffer[2 * index + 1] << 8));
}

// Decodes one UTF-8 sequence at text[i..length). Malformed bytes decode as
// U+FFFD one byte at a time, so that any byte string yields a valid line.
uint32_t DecodeUtf8(const char* text, size_t length, size_t* i) {
  const auto byteAt = [&](size_t k) { return static_cast<uint8_t>(text[k]); };
  const uint8_t lead = byteAt(*i);
  size_t extra;
  uint32_t cp;
  uint32_t minimum;
  if (lead < 0x80) {
    ++*i;
    return lead;
  } else if ((lead & 0xE0) == 0xC0) {
    extra = 1, cp = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    extra = 2, cp = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    extra = 3, cp = lead & 0x07, minimum = 0x10000;
  } else {
    ++*i;
    return 0xFFFD;
  }
  if (*i + extra >= length) {
    ++*i;
    return 0xFFFD;
  }
  for (size_t k = 1; k <= extra; ++k) {
    const uint8_t b = byteAt(*i + k);
    if ((b & 0xC0) != 0x80) {
      ++*i;
      return 0xFFFD;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++*i;
    return 0xFFFD;
  }
  *i += extra + 1;
  return cp;
}

// Converts into the line buffer, at most kMaxUnits units; a character whose
// surrogate pair would not fit whole is left out. Returns the units written.
size_t ConvertToLine(const char* text, size_t length) {
  size_t units = 0;
  size_t i = 0;
  while (i < length && units < kMaxUnits) {
    const uint32_t cp = DecodeUtf8(text, length, &i);
    if (cp < 0x10000) {
      PutUnit(units++, static_cast<uint16_t>(cp));
    } else {
      if (units + 2 > kMaxUnits) break;
      const uint32_t v = cp - 0x10000;
      PutUnit(units++, static_cast<uint16_t>(0xD800 | (v >> 10)));
      PutUnit(units++, static_cast<uint16_t>(0xDC00 | (v & 0x3FF)));
    }
  }
  return units;
}

bool IsLowSurrogate(uint16_t u) {
  return u >= 0xDC00 && u <= 0xDFFF;
}
bool IsHighSurrogate(uint16_t u) {
  return u >= 0xD800 && u <= 0xDBFF;
}

// Turns a final LF into CR LF. When the line is already full, the character
// before the LF gives way, so that a full line still ends the text line
// instead of running into the next trace line.
size_t EndLine(size_t units) {
  if (units == 0 || UnitAt(units - 1) != '\n') return units;
  size_t cr = units - 1;
  if (units == kMaxUnits) {
    size_t drop = 1;
    if (cr >= 2 && IsLowSurrogate(UnitAt(cr - 1)) && IsHighSurrogate(UnitAt(cr - 2))) drop = 2;
    cr -= drop;
  }
  PutUnit(cr, '\r');
  PutUnit(cr + 1, '\n');
  return cr + 2;
}

size_t Clamp(int written, size_t room) {
  if (written < 0 || room == 0) return 0;
  return static_cast<size_t>(written) < room ? static_cast<size_t>(written) : room - 1;
}

// Caller holds g_traceLock.
// A log that holds only its byte-order mark, as every run with LogCategory 0 leaves it, is
// already what creating it anew would make, and is kept.
bool CreateTraceFile(const std::string& path) {
  g_traceFile.Close();
  static const uint8_t kByteOrderMark[2] = {0xFF, 0xFE};
  return g_traceFile.CreateHolding(path, kByteOrderMark, sizeof kByteOrderMark);
}

std::string ReplaceAll(std::string text, const std::string& what, const std::string& with) {
  size_t at = 0;
  while ((at = text.find(what, at)) != std::string::npos) {
    text.replace(at, what.size(), with);
    at += with.size();
  }
  return text;
}

}  // namespace

TraceScope::TraceScope(const char* name, int32_t category)
    : name_(name != nullptr ? name : ""), active_(1), category_(category) {
  TraceLine(*this, "START --->>>\n");
}

TraceScope::~TraceScope() {
  Exit();
}

void TraceScope::Exit() {
  if (active_ == 0) return;
  TraceLine(*this, "EXIT <<<---\n");
  active_ = 0;
}

void TraceLine(const TraceScope& scope, const char* format, ...) {
  // Lines of other categories cost no lock: most scopes of a run are off.
  if ((scope.Category() & g_nLogCategory) == 0) return;
  const uint32_t thread = platform::CurrentThreadId();
  const int32_t tick = static_cast<int32_t>(platform::TickMs());

  std::lock_guard<std::mutex> lock(g_traceLock);
  char narrow[kNarrowBytes];
  size_t used =
      Clamp(std::snprintf(narrow, sizeof narrow, "(%X-%d):%s:> ", thread, tick, scope.Name()),
            sizeof narrow);
  if (used + 1 < sizeof narrow) {
    va_list args;
    va_start(args, format);
    used += Clamp(std::vsnprintf(narrow + used, sizeof narrow - used, format, args),
                  sizeof narrow - used);
    va_end(args);
  }
  const size_t units = EndLine(ConvertToLine(narrow, used));
  if (g_traceEnabled == 1 && g_traceFile.IsOpen()) g_traceFile.Write(g_lineBuffer, 2 * units);
}

bool OpenTraceLogAt(const std::string& programFolder, int32_t category) {
  std::string path = programFolder + "Ambrevo.log";
  const platform::LocalTime t = platform::GetClock().Now();
  char suffix[96];
  std::snprintf(suffix, sizeof suffix, "_%04d%02d%02d%02d%02d%02d.log", t.year, t.month, t.day,
                t.hour, t.minute, t.second);
  if (category != 0) path = ReplaceAll(path, ".log", suffix);
  // A link, FIFO, device or folder planted under the log's name is left
  // alone: the trace would otherwise empty a file elsewhere, or hang.
  const std::string unsafe = platform::UnsafeProgramFile(path);
  if (!unsafe.empty()) platform::WriteStderr(unsafe + ": no trace is written\n");
  // An old log marked read-only would otherwise keep this run from logging.
  if (unsafe.empty() && platform::PathExists(path) && platform::IsReadOnly(path)) {
    platform::ClearReadOnly(path);
  }

  bool created;
  {
    std::lock_guard<std::mutex> lock(g_traceLock);
    g_traceEnabled = 1;
    created = CreateTraceFile(path);
  }
  g_nLogCategory = category;
  return created;
}

void CloseTraceLog() {
  std::lock_guard<std::mutex> lock(g_traceLock);
  g_traceFile.Close();
  g_traceEnabled = 0;
}
