/*
 * Starts the program in its folder and gathers its standard output in result_, piece by piece
 * while WaitFor polls, then the rest in Finish. Finish comes last: it marks the run as finished,
 * which keeps the destructor from signalling a pid that has already been reaped.
 */
#include "tests/e2e/live_run_fixture.h"

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace bench_e2e {

namespace {
constexpr int kQuietLimitMs = 30000;
}

LiveRun::LiveRun(testing_support::ProgramFolder& folder, const std::vector<std::string>& arguments,
                 const std::vector<std::string>& environment)
    : started_(testing_support::StartProgram(folder.path() + "ambrevo", arguments, environment,
                                             folder.path())) {}

LiveRun::~LiveRun() {
  if (finished_) return;
  kill(started_.pid, SIGKILL);
  Finish();
}

bool LiveRun::WaitFor(const std::function<bool(const std::string&)>& reached) {
  char buffer[4096];
  while (!reached(result_.out)) {
    if (started_.outFd < 0) return false;
    pollfd fd = {started_.outFd, POLLIN, 0};
    // The limit starts again with each poll, so it bounds a silence and not the whole run.
    const int ready = poll(&fd, 1, kQuietLimitMs);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    const ssize_t n = read(started_.outFd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    result_.out.append(buffer, static_cast<size_t>(n));
  }
  return true;
}

void LiveRun::Signal(int sig) {
  kill(started_.pid, sig);
}

void LiveRun::CloseOutput() {
  if (started_.outFd >= 0) close(started_.outFd);
  // The -1 makes a later WaitFor return false instead of polling a closed descriptor.
  started_.outFd = -1;
}

testing_support::ProgramResult LiveRun::Finish() {
  finished_ = true;
  return testing_support::FinishProgram(started_, result_);
}

}  // namespace bench_e2e
