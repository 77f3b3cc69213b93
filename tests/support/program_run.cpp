#include "tests/support/program_run.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace testing_support {
namespace {

void Drain(int outFd, int errFd, std::string* out, std::string* err) {
  pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
  int open = (outFd >= 0 ? 1 : 0) + (errFd >= 0 ? 1 : 0);
  char buffer[4096];
  while (open > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        (i == 0 ? out : err)->append(buffer, static_cast<size_t>(n));
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
}

}  // namespace

StartedProgram StartProgram(const std::string& program, const std::vector<std::string>& arguments,
                            const std::vector<std::string>& environment,
                            const std::string& workingFolder) {
  int outPipe[2], errPipe[2];
  if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  std::vector<std::string> env = {"PATH=/usr/local/bin:/usr/bin:/bin"};
  env.insert(env.end(), environment.begin(), environment.end());
  // Sanitizer settings of the test run reach the program under test too,
  // unless the caller set its own.
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS", "LSAN_OPTIONS"}) {
    const std::string prefix = std::string(name) + "=";
    const bool given = std::any_of(environment.begin(), environment.end(), [&](const auto& e) {
      return e.compare(0, prefix.size(), prefix) == 0;
    });
    if (const char* value = getenv(name); value != nullptr && !given) env.push_back(prefix + value);
  }
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  // Opened before the fork: between fork and exec the child may only make plain system calls,
  // since another thread of a test (a virtual bus, umockdev's own) may hold a lock of the C
  // library or of a preloaded library at the moment of the fork.
  const int devNull = open("/dev/null", O_RDONLY | O_CLOEXEC);
  const int folder =
      workingFolder.empty() ? -1 : open(workingFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (!workingFolder.empty() && folder < 0) {
    if (devNull >= 0) close(devNull);
    throw std::runtime_error("no working folder " + workingFolder);
  }
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // A test run started in the background inherits an ignored SIGINT, one
    // started by some runners an ignored SIGPIPE; the program under test
    // must see what an interactive shell gives it. (Caught signals go back
    // to their default at exec anyway.)
    for (const int sig : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGPIPE}) signal(sig, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    dup2(outPipe[1], STDOUT_FILENO);
    dup2(errPipe[1], STDERR_FILENO);
    if (devNull >= 0) dup2(devNull, STDIN_FILENO);
    if (folder >= 0 && fchdir(folder) != 0) _exit(126);
    execve(program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  if (devNull >= 0) close(devNull);
  if (folder >= 0) close(folder);
  close(outPipe[1]);
  close(errPipe[1]);
  return {pid, outPipe[0], errPipe[0]};
}

ProgramResult FinishProgram(const StartedProgram& started, ProgramResult result) {
  Drain(started.outFd, started.errFd, &result.out, &result.err);
  int status = 0;
  while (waitpid(started.pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) result.exitStatus = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}

ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& arguments,
                         const std::vector<std::string>& environment,
                         const std::string& workingFolder) {
  return FinishProgram(StartProgram(program, arguments, environment, workingFolder));
}

std::string BuiltBinFolder() {
  return AMBREVO_BIN_DIR "/";
}

void CopyBuilt(const std::string& name, const std::string& folder) {
  std::filesystem::copy_file(BuiltBinFolder() + name, folder + name,
                             std::filesystem::copy_options::overwrite_existing);
}

}  // namespace testing_support
