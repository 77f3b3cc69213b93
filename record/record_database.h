// Sending the production record to PostgreSQL. The CSV in the program folder
// is the spool: every line is appended there first, and this sender, on a
// thread of its own, sends what the file holds beyond the point the database
// has confirmed, into the table production_record, each line exactly once
// (its unit id is the table's key: ON CONFLICT DO NOTHING). The confirmed
// point is kept beside the CSV (Ambrevo-results.sent), so that lines a
// stopped or crashed run could not send go at the next start; a point that is
// behind (a crash between the send and its note) only sends lines again that
// the table then ignores.
//
// Contract: Start, Kick, SentThrough, Problem and Stop may be called from any
// thread; nothing here blocks its caller for longer than the time it gives.
// A server that is down, slow, refuses the password or holds a table of other
// columns leaves the lines in the CSV and a reason in Problem; the sender
// tries again when kicked (each new unit) and every few seconds.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/shared_append.h"

class RecordDatabase {
 public:
  // `csvPath`: the spool; `sentPath`: where the confirmed point is kept;
  // `connection`: a libpq connection string.
  RecordDatabase(std::string csvPath, std::string sentPath, std::string connection);
  ~RecordDatabase();
  RecordDatabase(const RecordDatabase&) = delete;
  RecordDatabase& operator=(const RecordDatabase&) = delete;

  // Loads libpq and starts the sender, which at once sends what earlier runs
  // left. False, with the reason, when libpq is missing or the connection
  // string is refused (it holds a password: that belongs in ~/.pgpass or the
  // file PGPASSFILE names, never in config.ini).
  bool Start(std::string* problem);

  // New lines were appended: send them now.
  void Kick();

  // Whether the database holds everything the file held up to `mark`.
  bool SentThrough(const platform::AppendMark& mark) const;
  // Whether the file holds lines the database has not confirmed yet.
  bool Behind() const;

  // Why the last attempt failed; empty after a successful send.
  std::string Problem() const;

  // Lets the sender finish what it is sending for at most `graceMs` (not at
  // all once the server has failed in this run), then ends it (the
  // connection is closed; unsent lines stay in the CSV).
  void Stop(uint32_t graceMs);

 private:
  struct Sender;
  std::unique_ptr<Sender> sender_;
};
