// The worker thread of dialog mode: it binds the hub library for its whole
// life and runs every device operation of the dialog, one request at a time,
// in the order posted. Results travel back only as notifications, through
// the process's reporter (hubaccess/reporter.h).
// No Qt here. The dialog and the worker meet through posted messages, except
// for the few members of the device object that both touch; which, and when,
// is listed at CMpConfig (hubaccess/operation_buffers.h).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/message_queue.h"

class CFlashInfo_USB;
class GangUpdate;
class LineStation;
class RunObserver;

// Requests the worker accepts; numbers are window-message numbers.
// TM_UPDATE_HUBS: wParam the hub count; lParam, for a continuous line
// station, the units after which it ends (0: until it is stopped).
enum : uint32_t {
  TM_QUIT = 18,
  TM_LOAD_FILE = 1083,
  TM_UPDATE_HUBS = 1085,
};

class CVekThread {
 public:
  // The worker binds the library of the program folder, or of
  // `libraryFolder` (ending with '/'). It works on g_pDevice. The runs of
  // several hubs (a gang, a station) tell `observer` (may be null) what
  // happens in them, from their own threads.
  CVekThread();
  explicit CVekThread(std::string libraryFolder, RunObserver* observer = nullptr);
  // Asks a running thread to quit and waits for it.
  virtual ~CVekThread();
  CVekThread(const CVekThread&) = delete;
  CVekThread& operator=(const CVekThread&) = delete;

  // Starts the thread: InitInstance, then the requests until the quit
  // request, then ExitInstance. False when it was started before, even when
  // that thread has ended.
  bool CreateThread();

  // Posts a request to the worker's queue. Safe from any thread; returns
  // false (and does nothing) once the worker has ended or before it started.
  bool PostThreadMessage(uint32_t message, uintptr_t wParam, intptr_t lParam);

  // Waits until the thread has ended (after the quit request has been taken
  // and 1042 posted). The dialog calls it when 1042 arrives. Returns at once
  // when the thread was never started, has been joined, or when the worker
  // itself calls it.
  void Join();

  // Stops every hub of a running gang update at its next safe point; nothing
  // when none runs. Safe from any thread.
  void StopGang();
  // After a gang run in which hubs did not pass, and while no update runs:
  // looks which of its places hold a hub (GangUpdate::NotePresence) and
  // returns how many hubs Update would now update; 0 without such a run.
  // Called on the window's thread when it counts hubs.
  size_t NoteGangPresence();

  // Thread start-up: binds the library, posts 1041 or 1045.
  virtual bool InitInstance();
  // Thread exit: unloads the library, posts 1042.
  virtual int ExitInstance();

 private:
  void Run();
  void OpenDevice();
  void OnLoadFile();
  // `unitLimit`: for a line station, the units after which it ends (0: it
  // runs until it is stopped).
  void OnUpdateHubs(uint32_t hubCount, uint64_t unitLimit);
  // With "Parallel Update" on: all `hubCount` hubs at once, or, after a gang
  // run in which hubs failed, those hubs again.
  int UpdateGang(CFlashInfo_USB& device, uint32_t hubCount);
  // With "Parallel Update=2": the slots kept in the settings as a continuous
  // line station, until it is stopped or has had `unitLimit` units. 1 when
  // the limit was met and no unit failed.
  int RunStation(CFlashInfo_USB& device, uint64_t unitLimit);

  const std::string m_strLibraryFolder;
  RunObserver* const m_observer;
  platform::MessageQueue m_queue;
  std::mutex m_threadMutex;
  bool m_bStarted = false;
  std::thread m_thread;
  // The last gang update; replaced only by the worker, under the lock, so
  // that StopGang may reach it from the window's thread.
  std::mutex m_gangMutex;
  std::unique_ptr<GangUpdate> m_gang;
  // The line station, under the same lock: made at its first start and kept
  // from one start to the next, with its units' counts and verdicts.
  std::unique_ptr<LineStation> m_station;
};

// Process-wide worker; null until StartWorkerThread, never reset while the
// process runs.
extern CVekThread* g_pWorkerThread;

// Starts the worker once (only while g_pWorkerThread is null), with the
// observer of its runs of several hubs (may be null).
void StartWorkerThread(RunObserver* observer = nullptr);

// Posts to g_pWorkerThread when there is one; harmless after it has ended.
bool PostToWorker(uint32_t message, uintptr_t wParam = 0, intptr_t lParam = 0);
