// The production record of this process: the rules that make every line
// reach the record or say loudly that it has not.
//
// - Every line is first appended to Ambrevo-results.csv in the program
//   folder. A line the file cannot take (full disk, read-only folder, a
//   folder, FIFO, device or link in the file's place) is kept in memory, in
//   order, and written before the next line at the next chance: the next
//   unit, or FlushProductionRecord; at shutdown what is still kept goes into
//   Ambrevo-results.pending, which the next start writes into the CSV.
// - Whether a line that cannot be written is a failure is settled at
//   start-up: "Require Record" in config.ini, by default 1 when the program
//   folder may be written then (an installed, read-only template still does
//   its work, without a record).
// - With a record database each line also goes to PostgreSQL from the CSV
//   (record/record_database.h); the unit waits for that at most
//   kDatabaseWaitMs, and what is not sent by then is sent later.
//
// For a station, a dialog or a console command:
//
//   RecordOutcome outcome = record.Finish(code);   // devices/write_record.h
//   if (outcome.Failed())  -> show outcome.reason in red, start no new unit;
//   later: FlushProductionRecord().Failed() == false -> go on.
//   ProductionRecordState() tells the same without writing anything.
//   outcome.databaseBehind / databaseProblem: the database has not all lines
//   yet (they are safe in the CSV): worth a notice, not a stop.
//
// All functions are safe to call from several threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "record/production_record.h"

// How long a unit waits for the database to confirm its line.
constexpr uint32_t kDatabaseWaitMs = 400;

struct RecordSettings {
  std::string folder;  // the program folder, ending with '/'
  // "Require Record": 1, 0, or -1 when config.ini does not say (then: the
  // folder may be written now).
  int requireRecord = -1;
  std::string database;  // "Record Database": a libpq connection string
  std::string station;   // "Station Name"; empty: the host name
};

struct RecordOutcome {
  // A line that cannot be written is a failure (Require Record).
  bool required = false;
  // Every line of the call, and every one kept from before, is in the CSV.
  bool written = true;
  // Lines kept in memory because the CSV could not take them.
  size_t pendingLines = 0;
  // Why the CSV could not take them; empty when it did.
  std::string reason;
  // The database has not confirmed every line of the CSV yet.
  bool databaseBehind = false;
  // Why the database has not taken them, when it said why.
  std::string databaseProblem;

  // Written, not recorded: what the dialog and the station show in red and
  // what keeps them from starting a new unit.
  bool Failed() const { return required && pendingLines > 0; }
};

// Start-up, after config.ini is loaded: the settings above, and the database
// sender when one is named (which at once sends what earlier runs left).
// Without this call every folder is its own record with the default rule and
// no database.
void OpenProductionRecord(const RecordSettings& settings);

// What shutdown has to say about the record.
struct RecordCloseReport {
  // Lines that never reached the CSV (required ones), as CSV text, and why.
  std::vector<std::string> unwrittenLines;
  std::string reason;
  // Where they wait for the next start (Ambrevo-results.pending beside the
  // CSV); empty when even that file could not take them.
  std::string keptIn;
  // Lines in the CSV that the database has not confirmed, and why.
  bool databaseBehind = false;
  std::string databaseProblem;
};

// Shutdown: one last try for kept lines, which otherwise go into
// Ambrevo-results.pending beside the CSV (OpenProductionRecord of the next
// start moves them into the CSV first), a last bounded chance for the
// database, then the sender ends.
RecordCloseReport CloseProductionRecord();

// Whether a line for `folder` that cannot be written is a failure.
bool ProductionRecordRequired(const std::string& folder);

// Appends the lines (kept ones of the folder first), filling each line's
// station and unit id, and waits for the database as above. `required`: as
// ProductionRecordRequired said when the lines were gathered.
RecordOutcome WriteProductionRecords(const std::string& folder,
                                     std::vector<ProductionRecord> records, bool required);

// Tries the kept lines again.
RecordOutcome FlushProductionRecord();

// The state without writing: kept lines, the database.
RecordOutcome ProductionRecordState();

// The station's name in the record: "Station Name", or the host name.
std::string ProductionRecordStation();
