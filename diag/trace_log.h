// Trace log: one UTF-16LE text file beside the program in which every
// significant routine records its entry, its exit and what it decided. Each
// line carries the writing thread and a millisecond tick so that the traces of
// the main thread and the worker thread can be told apart.
#pragma once

#include <cstdint>
#include <string>

// Category mask read from the settings ("LogCategory"). Written once by
// OpenTraceLogAt before any second thread exists; read without the lock.
extern int32_t g_nLogCategory;

// Categories in use: front ends and configuration, device operations.
constexpr int32_t kTraceFrontEnd = 1;
constexpr int32_t kTraceDevice = 2;

// Kept on the stack of a routine for its whole run: writes the START line at
// construction and owes the EXIT line until Exit() or destruction, so that a
// routine left by an exception still closes its trace.
class TraceScope {
 public:
  TraceScope(const char* name, int32_t category);
  ~TraceScope();
  TraceScope(const TraceScope&) = delete;
  TraceScope& operator=(const TraceScope&) = delete;

  // Writes the EXIT line now; the destructor then writes nothing.
  void Exit();

  const char* Name() const { return name_; }
  int32_t Category() const { return category_; }

 private:
  const char* name_;
  int32_t active_;
  int32_t category_;
};

// Writes one line "(<thread>-<tick>):<scope name>:> <message>" when the scope's
// category shares a bit with g_nLogCategory. A final "\n" becomes CR LF; a line
// is cut to 511 UTF-16 units. Safe to call from any thread.
void TraceLine(const TraceScope& scope, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// Opens the log in `programFolder` (which ends with '/'): "Ambrevo.log" for
// category 0, otherwise every ".log" of the path is replaced by a time-stamped
// suffix so that each run keeps its own file. A read-only old file is made
// writable and truncated. Stores `category` in g_nLogCategory. False when the
// file could not be created; tracing then drops its lines silently.
bool OpenTraceLogAt(const std::string& programFolder, int32_t category);

// Closes the file; later lines are dropped.
void CloseTraceLog();
