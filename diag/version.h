// The short version text shown in the banner, e.g. "1.29".
#pragma once

#include <cstddef>

// Filled at start-up by GetFileVersionText; zero until then.
extern char g_szVersion[16];

// Clears `size` bytes of `buffer` and writes the short form of the program's
// file version into it: its first character, '.', and its third and fourth
// characters ("1.29.0.0" gives "1.29"). The text is cut so that the buffer
// always keeps a terminating zero.
void GetFileVersionText(char* buffer, size_t size);

// The same cut applied to any version text; GetFileVersionText passes the
// version built into the program.
void ShortVersionText(const char* fileVersion, char* buffer, size_t size);
