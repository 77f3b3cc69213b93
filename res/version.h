// The program's version resource: the short version text, e.g. "1.29", that
// the console banner, the dialog's caption and the About box show.
#pragma once

#include <cstddef>

// Filled once at start-up by GetFileVersionText, before any front end runs;
// zero until then. Everything that shows the version reads it from here.
extern char g_szVersion[16];

// Clears `size` bytes of `buffer` and writes the short form of the program's
// file version into it: its first character, '.', and its third and fourth
// characters ("1.29.0.0" gives "1.29"). The text is cut so that the buffer
// always keeps a terminating zero.
void GetFileVersionText(char* buffer, size_t size);

// The version built into the program, whole ("1.29.0.0"), as --version
// prints it.
const char* FullVersionText();

// The same cut applied to any version text; GetFileVersionText passes the
// version built into the program.
void ShortVersionText(const char* fileVersion, char* buffer, size_t size);
