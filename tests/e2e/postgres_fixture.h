// A throw-away PostgreSQL server for the record database's tests: a cluster
// in a temporary folder, made and run by an unprivileged user (the server
// refuses to run as root), reached through a Unix socket in that folder, with
// a database "factory" and a role "station" that logs in with a password.
// When the server cannot be made the fixture says why and the test fails:
// these tests never skip.
#pragma once

#include <string>

#include "tests/support/temp_folder.h"

namespace pg_e2e {

class PostgresServer {
 public:
  PostgresServer();
  ~PostgresServer();
  PostgresServer(const PostgresServer&) = delete;
  PostgresServer& operator=(const PostgresServer&) = delete;

  // Whether the server runs; `Problem` says why not.
  bool Ready() const { return ready_; }
  const std::string& Problem() const { return problem_; }

  bool Stop();
  bool Start();

  // The connection string a station uses (no password in it).
  std::string Connection() const;
  // A libpq password file granting "station" with `password`, for PGPASSFILE.
  std::string PasswordFile(const std::string& password);
  static constexpr const char* kPassword = "shift-secret";

  // Runs SQL in "factory" as the cluster's superuser; the rows as psql -At
  // prints them, without the final line feed. A failing statement fails the
  // test.
  std::string Query(const std::string& sql);

 private:
  // Runs a server program as the cluster's owner; its output in `out`.
  bool RunAsOwner(const std::vector<std::string>& command, std::string* out);

  testing_support::TempFolder folder_;
  std::string owner_;
  std::string bin_;
  std::string data_;
  std::string socket_;
  bool ready_ = false;
  std::string problem_;
};

}  // namespace pg_e2e
