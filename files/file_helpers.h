// File and path helpers of the program, on top of the files of platform/:
// shared by the front ends, the settings, the operations and the dialog. None
// of them throws: every failure comes back as 0.
//
// Paths: '/' separates folders; a '\' in a path from an INI file or a command
// line is taken as '/', so that paths written for the original platform still
// work. A path is absolute when it starts with '/'.
#pragma once

#include <cstdint>
#include <string>

// Folder of the running executable, ending with '/'.
std::string GetModuleDir();

// Creates (or truncates) the file and writes `length` bytes. 0 when the path is
// empty, `data` is null, `length` is 0 or the write fails.
int WriteBinFile(const std::string& path, const uint8_t* data, uint32_t length);

// Writes the bytes as text: two upper-case hex digits and a blank per byte,
// 16 bytes to a line, CR LF between lines and none after the last one.
int WriteHexTextFile(const std::string& path, const uint8_t* data, uint32_t length);

// Length of the file (low 32 bits); 0 when it cannot be examined.
uint32_t GetFileLength(const std::string& path);

// Reads exactly the first `length` bytes of the file. 0 when the file is
// shorter, cannot be read, or an argument is empty.
int ReadFileData(const std::string& path, uint8_t* buffer, uint32_t length);

// Looks the path up (relative to the current folder; wildcards allowed in the
// last part). When the first match is a regular file, the path becomes its
// full path and the result is 1. Otherwise 0, with the path in '/' form.
int ResolveExistingFile(std::string& path);

// Puts the program folder in front of a relative path. Always 1.
int MakeAbsolutePath(std::string& path);

// Creates every missing folder of the path (not its last part, the file name);
// a relative path is first made absolute against the current folder. When a
// folder cannot be created, a message box says so and the result is 0.
int CreateDirectoryPath(std::string& path);
