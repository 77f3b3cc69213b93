// The terminal behind standard output and standard error.
#pragma once

#include <string>

namespace platform {

// True when standard output is a terminal and NO_COLOR is unset or empty:
// only then are colours and in-place lines written as escape sequences.
bool ConsoleSupportsEscapes();

// Writes the bytes to standard output / standard error, unbuffered and whole.
// False when the stream is closed or broken.
bool WriteStdout(const std::string& text);
bool WriteStderr(const std::string& text);

// Points standard output at standard error for the rest of the run, for a
// run whose standard output carries one result object and nothing else:
// whatever any part of the program prints goes to standard error. Returns a
// descriptor of the real standard output for that one write (WriteToStdoutCopy),
// or -1 when the streams cannot be rearranged; the caller closes nothing.
int DivertStdoutToStderr();
bool WriteToStdoutCopy(int descriptor, const std::string& text);

// Output that cannot be shown (a pipe whose reader has gone, a closed
// terminal) is lost, never the end of the process: SIGPIPE is ignored for the
// whole run and the writes above just fail. Called once at start-up.
void IgnoreBrokenPipes();

}  // namespace platform
