// Files and folders as the program needs them. Paths are UTF-8 byte strings;
// none of these functions throws, failures come back as false or empty.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// Folder of the running executable (from /proc/self/exe), ending with '/'.
std::string ProgramFolder();
// Makes ProgramFolder() answer `folder` (ending with '/') instead, "" undoes it. For a test that
// runs the program's parts in its own process: what they write beside the program (the
// production record, say) then goes to a folder of the test's own, not beside its binary.
void SetProgramFolder(const std::string& folder);

// The process's current folder, without a trailing '/'; empty if unknown.
std::string CurrentFolder();

bool PathExists(const std::string& path);
bool IsRegularFile(const std::string& path);
bool IsDirectory(const std::string& path);

bool IsSymbolicLink(const std::string& path);

// Whether new files may be made in the folder (write and search permission).
bool FolderWritable(const std::string& folder);

// Length of a regular file; false when it cannot be examined.
bool FileSize(const std::string& path, uint64_t* size);

// Every open below is made so that it cannot hang: a FIFO, a device or a
// folder where a file is expected is refused at once (the open never waits for
// a writer or a reader), with `error`, when given, saying what stands there.
// Files made anew get mode 0666 less the user's umask.

// Reads the whole file. False when it cannot be opened or read, or when it is
// larger than `maxBytes`: that is decided from its size, before any byte is
// read.
bool ReadWholeFile(const std::string& path, std::vector<uint8_t>* data);
bool ReadWholeFile(const std::string& path, std::vector<uint8_t>* data, uint64_t maxBytes,
                   std::string* error);

// Calls `consume` with the file's bytes in pieces, without holding the file in
// memory; refuses a file larger than `maxBytes` before reading it.
bool ReadFileInPieces(const std::string& path, uint64_t maxBytes,
                      void (*consume)(void* context, const uint8_t* data, size_t length),
                      void* context, std::string* error);

// Reads exactly `length` bytes from the start of the file into `buffer`;
// false when the file is shorter or cannot be read.
bool ReadFilePrefix(const std::string& path, uint8_t* buffer, size_t length);

// Creates the file or empties the regular file there and writes the bytes; a
// path the user named may lead through a symbolic link of theirs. A write
// error leaves the file as far as it was written and returns false.
bool WriteWholeFile(const std::string& path, const void* data, size_t length);
bool WriteWholeFile(const std::string& path, const void* data, size_t length, std::string* error);

// Writes the bytes to a temporary file in the same folder and renames it over
// `path`, keeping the old file's permission bits; a crash never leaves a
// half-written file behind. A symbolic link or anything but a regular file at
// `path` is left alone and the call fails.
bool ReplaceFile(const std::string& path, const void* data, size_t length);

// Why the program folder's own file at `path` must not be opened: a symbolic
// link, something other than a regular file, or a file with other names (hard
// links), any of which would make its writes land elsewhere. Empty when the
// path is missing or a plain file.
std::string UnsafeProgramFile(const std::string& path);

// The read-only attribute of the original platform is the owner's write bit.
// A symbolic link is never followed to change the file it names.
bool IsReadOnly(const std::string& path);
bool ClearReadOnly(const std::string& path);

bool MakeDirectory(const std::string& path);

// Case-insensitive (ASCII) wildcard match of a whole name: '*' any run, '?' one byte.
bool WildcardMatch(const std::string& pattern, const std::string& name);

struct FolderEntry {
  std::string name;  // without folder
  bool isDirectory = false;
};

// Entries of one folder whose names match `pattern` (see WildcardMatch),
// "." and ".." left out, sorted by name without ASCII case (ties by bytes),
// so that "the first match" is the same on every machine.
std::vector<FolderEntry> ListFolder(const std::string& folder, const std::string& pattern);

// Makes `path` absolute against the current folder and folds "." and ".."
// parts; symbolic links are not resolved.
std::string AbsolutePath(const std::string& path);

}  // namespace platform
