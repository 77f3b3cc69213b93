// Console output of the console front end: coloured text and one progress line
// that is rewritten in place.
#pragma once

#include <string>

// Where console output goes: negative (initially -1) = no console, nothing is
// written; console-mode start-up sets it to 1. Any non-negative value means
// standard output, the only console a Linux process has.
extern int g_hConsoleOut;

// Colour codes: 1 bright red (failures), 2 bright green (successes, usage),
// 3 bright cyan (progress, information); any other value leaves the colours
// alone.
constexpr int kConsoleDefault = 0;
constexpr int kConsoleRed = 1;
constexpr int kConsoleGreen = 2;
constexpr int kConsoleCyan = 3;

// Writes `text` (UTF-8). With `overwrite` the text replaces the in-place line,
// which starts where the last ordinary write ended; ordinary writes move that
// start. On a terminal this uses escape sequences; otherwise the text is
// written plainly and every in-place line becomes a line of its own. Returns
// the number of characters of `text` written, 0 when there is no console or
// the write failed.
int ConsoleWrite(const std::string& text, bool overwrite, int colour);

// Ends the current line when output stopped in the middle of one (a progress
// line rewritten in place has no line end), so that what the shell prints
// next starts on a line of its own.
void ConsoleFinishLine();
