// SIGINT, SIGTERM and SIGHUP while a hub operation runs.
//
// Killing the process in the middle of a flash update leaves the hub with
// partial content and vendor commands on. While a StopSignalScope is alive:
//   - the first SIGINT or SIGTERM raises the stop request: the flows see it at
//     their next check, fail the step they are in, turn vendor commands off
//     and close the hub, exactly as for the dialog's Cancel;
//   - a second SIGINT or SIGTERM ends the process at once, by that signal's
//     default action (the user insists);
//   - SIGHUP is ignored: a terminal that goes away only loses the output,
//     the operation runs to its end.
// Outside a scope these signals act as usual. A signal that the process
// inherited as ignored (a background job's SIGINT, nohup's SIGHUP) stays
// ignored.
//
// The handler only sets a flag and writes one byte into a self-pipe; both
// are safe to read from any thread.
//
// How the two front ends use it:
//   - console: the front end keeps a scope alive around the command; the
//     flows poll IsStopSignalRaised() through their stop check;
//   - dialog: the dialog keeps a scope alive while it may run hub work and
//     watches StopSignalFd() (e.g. with a QSocketNotifier on the read end):
//     the fd turns readable at the first stop signal and stays readable, so
//     the watcher disables itself after its first activation (the byte is
//     never consumed, so every reader sees it). The flows see the same stop
//     through IsStopSignalRaised(), whatever the dialog does with it.
// The stop request is never withdrawn: once raised, the program is ending.
#pragma once

namespace platform {

class StopSignalScope {
 public:
  // Installs the handlers; a scope inside a live scope changes nothing.
  // Main thread only.
  StopSignalScope();
  // Puts back what the signals did before the scope.
  ~StopSignalScope();

  StopSignalScope(const StopSignalScope&) = delete;
  StopSignalScope& operator=(const StopSignalScope&) = delete;

 private:
  bool m_bOwner = false;
};

// True once SIGINT or SIGTERM arrived inside a scope.
bool IsStopSignalRaised();

// True for the first caller after the stop signal, false for every other
// call: whoever tells the user that the operation is stopping does it once.
// The flows' stop check takes it for the console notice (in both modes; in
// dialog mode that notice goes nowhere), so the dialog learns of the stop
// from StopSignalFd() instead.
bool TakeStopSignalNotice();

// Read end of the self-pipe (non-blocking, close-on-exec), -1 when the pipe
// could not be made (the flag still works). The same fd for the whole run.
int StopSignalFd();

}  // namespace platform
