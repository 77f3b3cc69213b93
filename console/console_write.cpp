#include "console/console_write.h"

#include "platform/console.h"

int g_hConsoleOut = -1;

namespace {

// Console state, main thread only: the column where the next in-place line
// starts (after the last ordinary write) and the column the cursor is in now.
// Terminals have no "read cursor position" that is cheap and reliable, so the
// columns are followed from the text written.
int g_savedColumn = 0;
int g_cursorColumn = 0;

int Advance(int column, const std::string& text) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\n' || c == '\r') {
      column = 0;
    } else if (c == '\b') {
      if (column > 0) --column;
    } else if (c == '\t') {
      column = (column / 8 + 1) * 8;
    } else if (byte >= 0x20 && (byte & 0xC0) != 0x80 && byte != 0x7F) {
      ++column;  // one column per character; UTF-8 continuation bytes add none
    }
  }
  return column;
}

int CountCharacters(const std::string& text) {
  int count = 0;
  for (const char c : text) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
  }
  return count;
}

const char* ColourEscape(int colour) {
  switch (colour) {
    case kConsoleRed:
      return "\x1b[91m";
    case kConsoleGreen:
      return "\x1b[92m";
    case kConsoleCyan:
      return "\x1b[96m";
    default:
      return nullptr;
  }
}

std::string TerminalForm(const std::string& text, bool overwrite, int colour) {
  std::string out;
  if (overwrite) {
    // Back to the start of the in-place line, blank the old line first so that
    // a shorter text, or one that ends with its own line end, leaves nothing of
    // the longer one behind.
    out += '\r';
    if (g_savedColumn > 0) out += "\x1b[" + std::to_string(g_savedColumn) + "C";
    out += "\x1b[K";
  }
  const char* escape = ColourEscape(colour);
  if (escape != nullptr) out += escape;
  out += text;
  if (escape != nullptr) out += "\x1b[0m";
  return out;
}

std::string PlainForm(const std::string& text, bool overwrite) {
  // Without a terminal an in-place rewrite cannot work; each progress step
  // becomes a line of its own so that logs of the output stay readable.
  if (overwrite && (text.empty() || text.back() != '\n')) return text + "\n";
  return text;
}

}  // namespace

void ConsoleFinishLine() {
  if (g_hConsoleOut >= 0 && g_cursorColumn > 0) ConsoleWrite("\r\n", false, kConsoleDefault);
}

int ConsoleWrite(const std::string& text, bool overwrite, int colour) {
  if (g_hConsoleOut < 0) return 0;
  const bool terminal = platform::ConsoleSupportsEscapes();
  const std::string out =
      terminal ? TerminalForm(text, overwrite, colour) : PlainForm(text, overwrite);
  if (!platform::WriteStdout(out)) return 0;
  if (overwrite) {
    g_cursorColumn = Advance(g_savedColumn, terminal ? text : out);
  } else {
    g_cursorColumn = Advance(g_cursorColumn, text);
    g_savedColumn = g_cursorColumn;
  }
  return CountCharacters(text);
}
