/*
 * Builds a private PostgreSQL cluster in the constructor and keeps the first failure as text for
 * the test to report. The steps depend on each other: find the programs, choose an owner, make the
 * folders, initialise, replace the access rules, start, create the database, then the role.
 * Commands that touch the cluster's files go through RunAsOwner, while Query connects as a client
 * from the test process itself. Stop and Start work on the same data folder, so rows outlive a
 * restart within one test.
 */
#include "tests/e2e/postgres_fixture.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "tests/support/program_run.h"

namespace pg_e2e {
namespace {

// The newest server of Debian's postgresql packages.
std::string ServerBinFolder() {
  std::vector<std::string> found;
  std::error_code ignored;
  // With an error code passed, a missing folder gives an empty range instead of an exception, and
  // the result is then an empty string.
  for (const auto& entry : std::filesystem::directory_iterator("/usr/lib/postgresql", ignored)) {
    if (std::filesystem::exists(entry.path() / "bin" / "initdb")) {
      found.push_back((entry.path() / "bin").string() + "/");
    }
  }
  std::sort(found.begin(), found.end(), [](const std::string& a, const std::string& b) {
    // The last entry wins: 15 and 16 give paths of equal length, so text order puts 16 at the
    // back.
    return a.size() != b.size() ? a.size() < b.size() : a < b;
  });
  return found.empty() ? std::string() : found.back();
}

}  // namespace

PostgresServer::PostgresServer() {
  bin_ = ServerBinFolder();
  if (bin_.empty()) {
    problem_ = "no PostgreSQL server is installed (Debian package postgresql)";
    return;
  }
  data_ = folder_.path() + "data";
  socket_ = folder_.path() + "socket";
  uid_t uid = geteuid();
  gid_t gid = getegid();
  if (geteuid() == 0) {
    // The server will not run as root: the cluster belongs to the package's
    // own user, or to nobody.
    for (const char* name : {"postgres", "nobody"}) {
      if (const passwd* user = getpwnam(name)) {
        owner_ = name;
        uid = user->pw_uid;
        gid = user->pw_gid;
        break;
      }
    }
    if (owner_.empty()) {
      problem_ = "no unprivileged user to own the test cluster";
      return;
    }
  }
  // The owner may be another user than the one running the test, and must be able to pass through
  // this folder to reach the two inside it.
  chmod(folder_.path().c_str(), 0755);
  for (const std::string& dir : {data_, socket_}) {
    // The server refuses a data folder that is open to others. Without root the ids are the
    // caller's own, so chown changes nothing.
    if (mkdir(dir.c_str(), 0700) != 0 || chown(dir.c_str(), uid, gid) != 0) {
      problem_ = "cannot make " + dir;
      return;
    }
  }
  std::string out;
  if (!RunAsOwner({bin_ + "initdb", "-D", data_, "-U", "postgres", "-A", "trust", "--no-sync", "-E",
                   "UTF8", "--locale=C"},
                  &out)) {
    problem_ = "initdb failed: " + out;
    return;
  }
  // The superuser over the socket without a password; the station with its
  // password only.
  const std::string hba = "local all postgres trust\nlocal all all scram-sha-256\n";
  if (!RunAsOwner({"/bin/sh", "-c", "printf '" + hba + "' > '" + data_ + "/pg_hba.conf'"}, &out)) {
    problem_ = "cannot write pg_hba.conf: " + out;
    return;
  }
  if (!Start()) return;
  if (!RunAsOwner({bin_ + "createdb", "-h", socket_, "-U", "postgres", "factory"}, &out)) {
    problem_ = "createdb failed: " + out;
    return;
  }
  // Query connects to "factory", so createdb has to come first. Owning the database lets the
  // station create its own tables there.
  Query("CREATE ROLE station LOGIN PASSWORD '" + std::string(kPassword) + "'");
  Query("ALTER DATABASE factory OWNER TO station");
  // Query returns only text and reports errors through EXPECT_EQ, so success is read from the
  // state of the current test.
  ready_ = !::testing::Test::HasFailure();
  if (!ready_) problem_ = "the test roles could not be made";
}

PostgresServer::~PostgresServer() {
  // After Stop the pid file is gone and nothing is left to do. Immediate mode skips the clean
  // shutdown, which a discarded cluster does not need; folder_ still exists while this body runs.
  if (!bin_.empty() && std::filesystem::exists(data_ + "/postmaster.pid")) {
    std::string out;
    RunAsOwner({bin_ + "pg_ctl", "-D", data_, "-m", "immediate", "-w", "stop"}, &out);
  }
}

bool PostgresServer::RunAsOwner(const std::vector<std::string>& command, std::string* out) {
  std::vector<std::string> arguments;
  std::string program = command[0];
  if (!owner_.empty()) {
    program = "/usr/sbin/runuser";
    arguments = {"-u", owner_, "--"};
    // runuser needs the whole command, program included, after "--"; otherwise it would take
    // options such as -D for its own. The other branch drops command[0], since RunProgram gets it
    // separately.
    arguments.insert(arguments.end(), command.begin(), command.end());
  } else {
    arguments.assign(command.begin() + 1, command.end());
  }
  const testing_support::ProgramResult r =
      testing_support::RunProgram(program, arguments, {"LC_ALL=C"}, folder_.path());
  *out = r.out + r.err;
  return r.exitStatus == 0;
}

// Waits (-w) until the server accepts connections, so a caller may connect as soon as this returns
// true.
bool PostgresServer::Start() {
  std::string out;
  // No TCP port at all: the socket in the folder is the only way in, so
  // that clusters of tests running at once never meet.
  const bool started =
      RunAsOwner({bin_ + "pg_ctl", "-D", data_, "-l", data_ + "/server.log", "-w", "-o",
                  "-k " + socket_ + " -c listen_addresses='' -c fsync=off", "start"},
                 &out);
  if (!started) problem_ = "the server did not start: " + out;
  return started;
}

bool PostgresServer::Stop() {
  std::string out;
  return RunAsOwner({bin_ + "pg_ctl", "-D", data_, "-m", "fast", "-w", "stop"}, &out);
}

std::string PostgresServer::Connection() const {
  return "host=" + socket_ + " dbname=factory user=station connect_timeout=5";
}

// The password is part of the file name, so a file for "wrong" leaves the one for the right
// password in place. It is written unescaped, so it must hold no colon, backslash or slash.
std::string PostgresServer::PasswordFile(const std::string& password) {
  const std::string name = "pgpass-" + std::to_string(getpid()) + "-" + password;
  folder_.WriteText(name, "*:*:factory:station:" + password + "\n");
  // libpq ignores a password file that group or others can access.
  chmod((folder_.path() + name).c_str(), 0600);
  return folder_.path() + name;
}

std::string PostgresServer::Query(const std::string& sql) {
  const testing_support::ProgramResult r =
      testing_support::RunProgram(bin_ + "psql",
                                  {"-X", "-q", "-At", "-v", "ON_ERROR_STOP=1", "-h", socket_, "-U",
                                   "postgres", "-d", "factory", "-c", sql},
                                  {"LC_ALL=C"}, folder_.path());
  EXPECT_EQ(r.exitStatus, 0) << sql << "\n" << r.err;
  std::string out = r.out;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

}  // namespace pg_e2e
