#include "record/record_database.h"

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "platform/files.h"
#include "platform/socket_wait.h"
#include "record/pq_library.h"
#include "record/production_record.h"

namespace {

constexpr uint32_t kConnectTimeoutMs = 5000;
constexpr uint32_t kQueryTimeoutMs = 10000;
// After a failure: the next unit kicks the sender at once, a quiet station
// tries again this often.
constexpr uint32_t kRetryMs = 3000;
constexpr uint32_t kIdleMs = 60000;
// The CSV is read in pieces of this size, so that the first start with a
// long file does not hold it in memory whole.
constexpr size_t kReadPiece = 1 << 20;
constexpr size_t kRowsPerInsert = 100;

// The table's columns, in the CSV's order.
const char* const kColumns[kProductionRecordColumns] = {
    "time",         "command",        "profile",  "location",   "serial_before", "firmware_before",
    "serial_after", "firmware_after", "bin_file", "bin_sha256", "result_code",   "result_text",
    "duration_ms",  "station",        "unit_id"};
const char* const kColumnTypes[kProductionRecordColumns] = {
    "timestamp", "text", "text",   "text", "text",   "text", "text", "text",
    "text",      "text", "bigint", "text", "bigint", "text", "uuid"};

// Stations that start at the same moment create the table one after the
// other (an advisory lock of the transaction), so that none fails on
// another's half-made table.
const char* const kCreateTable =
    "BEGIN;"
    "SELECT pg_advisory_xact_lock(7103182031);"
    "CREATE TABLE IF NOT EXISTS production_record ("
    " \"time\" timestamp(0) NOT NULL,"
    " command text NOT NULL, profile text NOT NULL, location text NOT NULL,"
    " serial_before text NOT NULL, firmware_before text NOT NULL,"
    " serial_after text NOT NULL, firmware_after text NOT NULL,"
    " bin_file text NOT NULL, bin_sha256 text NOT NULL,"
    " result_code bigint NOT NULL, result_text text NOT NULL, duration_ms bigint NOT NULL,"
    " station text NOT NULL, unit_id uuid PRIMARY KEY,"
    " received_at timestamptz NOT NULL DEFAULT now());"
    "CREATE INDEX IF NOT EXISTS production_record_station_time"
    " ON production_record (station, \"time\");"
    "CREATE INDEX IF NOT EXISTS production_record_serial ON production_record (serial_after);"
    "CREATE OR REPLACE VIEW production_units_per_hour AS"
    " SELECT station, date_trunc('hour', \"time\") AS hour, count(*) AS units,"
    " count(*) FILTER (WHERE result_code = 0) AS passed,"
    " count(*) FILTER (WHERE result_code <> 0) AS failed"
    " FROM production_record GROUP BY 1, 2;"
    "CREATE OR REPLACE VIEW production_failures_by_code AS"
    " SELECT result_code, min(result_text) AS result_text, count(*) AS units,"
    " count(DISTINCT station) AS stations, min(\"time\") AS first_seen, max(\"time\") AS last_seen"
    " FROM production_record WHERE result_code <> 0 GROUP BY result_code;"
    "CREATE OR REPLACE VIEW production_firmware_by_unit AS"
    " SELECT serial_after AS serial, firmware_after AS firmware, bin_file, bin_sha256,"
    " station, \"time\", unit_id FROM production_record"
    " WHERE result_code = 0 AND serial_after <> '';"
    "COMMIT;";

const char* const kTableColumns =
    "SELECT column_name FROM information_schema.columns"
    " WHERE table_schema = current_schema() AND table_name = 'production_record'";

struct SentPoint {
  uint64_t device = 0;
  uint64_t inode = 0;
  uint64_t offset = 0;
};

// libpq's texts end with a line feed and may span lines; a reason is one line.
std::string OneLine(const char* text) {
  std::string line;
  for (const char* c = text != nullptr ? text : ""; *c != '\0'; ++c) {
    if (*c == '\n' || *c == '\r') {
      if (!line.empty() && line.back() != ' ') line += "; ";
    } else {
      line += *c;
    }
  }
  while (!line.empty() && (line.back() == ' ' || line.back() == ';')) line.pop_back();
  return line;
}

bool AllDigits(const std::string& text) {
  if (text.empty() || text.size() > 18) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// A line the table can take as it stands; a line edited by hand into another
// form stays in the CSV only, so that it never blocks the lines after it.
bool Sendable(const std::vector<std::string>& fields) {
  if (fields.size() != kProductionRecordColumns) return false;
  const std::string& time = fields[0];
  if (time.size() != 19 || time[4] != '-' || time[10] != 'T') return false;
  const std::string& id = fields[14];
  if (id.size() != 36 || id[8] != '-' || id[13] != '-' || id[18] != '-' || id[23] != '-') {
    return false;
  }
  return AllDigits(fields[10]) && AllDigits(fields[12]) && !fields[13].empty();
}

// The text with every byte that is not part of valid UTF-8 (a bin file's
// name from another system) replaced by '?': the server refuses the whole
// statement for one such byte, which would hold back every line after it.
std::string ValidUtf8(const std::string& text) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    const auto byteAt = [&text](size_t k) { return static_cast<uint8_t>(text[k]); };
    const uint8_t lead = byteAt(i);
    size_t length = 0;
    // The range of the second byte: overlong forms and surrogates are left out.
    uint8_t low = 0x80, high = 0xBF;
    if (lead < 0x80) {
      length = 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    }
    bool valid = length > 0 && i + length <= text.size();
    for (size_t k = 1; valid && k < length; ++k) {
      const uint8_t next = byteAt(i + k);
      valid = k == 1 ? (next >= low && next <= high) : (next & 0xC0) == 0x80;
    }
    if (valid) {
      out.append(text, i, length);
      i += length;
    } else {
      out += '?';
      ++i;
    }
  }
  return out;
}

// Where the next whole line of `bytes` from `at` ends (past its LF), or npos;
// a quoted field may hold line breaks.
size_t LineEnd(const std::string& bytes, size_t at) {
  bool quoted = false;
  for (size_t i = at; i < bytes.size(); ++i) {
    if (bytes[i] == '"') quoted = !quoted;
    if (bytes[i] == '\n' && !quoted) return i + 1;
  }
  return std::string::npos;
}

}  // namespace

struct RecordDatabase::Sender {
  Sender(std::string csvPath, std::string sentFile, std::string conninfo)
      : csv(std::move(csvPath)), sentPath(std::move(sentFile)), connection(std::move(conninfo)) {}

  void Run();
  // Sends what the file holds past the confirmed point; true when all of it
  // is confirmed, false with the reason in `problem`.
  bool Cycle();
  bool SendRows(const std::vector<std::vector<std::string>>& rows, std::string* why);
  bool Connect(std::string* why);
  bool CheckTable(std::string* why);
  void Disconnect();
  bool Exec(const std::string& sql, const std::vector<const char*>& params,
            std::vector<std::string>* firstColumn, std::string* why);
  bool Wait(bool forWrite, uint32_t start, uint32_t limitMs, std::string* why);
  void LoadSentPoint();
  void Confirm(const SentPoint& point);
  void SetProblem(const std::string& why);

  const std::string csv;
  const std::string sentPath;
  const std::string connection;
  PqLibrary pq;
  PGconn* conn = nullptr;  // the sender thread's alone
  platform::SocketWake wake;
  std::atomic<bool> stopping{false};
  std::thread thread;

  mutable std::mutex lock;
  SentPoint confirmed;  // guarded by lock
  bool behind = true;   // guarded by lock
  std::string problem;  // guarded by lock
};

void RecordDatabase::Sender::SetProblem(const std::string& why) {
  const std::lock_guard<std::mutex> guard(lock);
  problem = why;
  behind = true;
}

void RecordDatabase::Sender::LoadSentPoint() {
  std::vector<uint8_t> bytes;
  SentPoint point;
  if (platform::UnsafeProgramFile(sentPath).empty() &&
      platform::ReadWholeFile(sentPath, &bytes, 256, nullptr)) {
    const std::string text(bytes.begin(), bytes.end());
    if (std::sscanf(text.c_str(), "%" SCNu64 " %" SCNu64 " %" SCNu64, &point.device, &point.inode,
                    &point.offset) != 3) {
      point = SentPoint();
    }
  }
  const std::lock_guard<std::mutex> guard(lock);
  confirmed = point;
}

void RecordDatabase::Sender::Confirm(const SentPoint& point) {
  {
    const std::lock_guard<std::mutex> guard(lock);
    confirmed = point;
  }
  char text[96];
  const int n = std::snprintf(text, sizeof text, "%" PRIu64 " %" PRIu64 " %" PRIu64 "\n",
                              point.device, point.inode, point.offset);
  // A note that cannot be written only sends lines again at the next start,
  // which the table ignores.
  platform::ReplaceFile(sentPath, text, static_cast<size_t>(n));
}

bool RecordDatabase::Sender::Wait(bool forWrite, uint32_t start, uint32_t limitMs,
                                  std::string* why) {
  for (;;) {
    const uint32_t spent = platform::TickMs() - start;
    if (spent >= limitMs) {
      *why = "the database server did not answer within " + std::to_string(limitMs / 1000) + " s";
      return false;
    }
    const platform::WaitResult result =
        platform::WaitForSocket(pq.PQsocket(conn), forWrite, wake, limitMs - spent);
    if (result == platform::WaitResult::kReady) return true;
    if (result == platform::WaitResult::kFailed) {
      *why = "waiting for the database server failed";
      return false;
    }
    if (stopping) {
      *why = "stopped before the database server answered";
      return false;
    }
    // A kick while a query runs: the lines it announces are read after it.
    if (result == platform::WaitResult::kWoken) wake.Lower();
  }
}

bool RecordDatabase::Sender::Connect(std::string* why) {
  // The station's string as it stands (expanded as a whole, so that
  // "service=" and URIs work), with the encoding the CSV's text is in.
  const char* const keywords[] = {"dbname", "client_encoding", "fallback_application_name",
                                  nullptr};
  const char* const values[] = {connection.c_str(), "UTF8", "ambrevo", nullptr};
  conn = pq.PQconnectStartParams(keywords, values, 1);
  if (conn == nullptr) {
    *why = "libpq could not start a connection";
    return false;
  }
  if (pq.PQstatus(conn) == CONNECTION_BAD) {
    *why = OneLine(pq.PQerrorMessage(conn));
    Disconnect();
    return false;
  }
  const uint32_t start = platform::TickMs();
  PostgresPollingStatusType status = PGRES_POLLING_WRITING;
  while (status != PGRES_POLLING_OK) {
    if (status == PGRES_POLLING_FAILED) {
      *why = OneLine(pq.PQerrorMessage(conn));
      Disconnect();
      return false;
    }
    if (!Wait(status == PGRES_POLLING_WRITING, start, kConnectTimeoutMs, why)) {
      Disconnect();
      return false;
    }
    status = pq.PQconnectPoll(conn);
  }
  if (pq.PQsetnonblocking(conn, 1) != 0) {
    *why = OneLine(pq.PQerrorMessage(conn));
    Disconnect();
    return false;
  }
  if (!CheckTable(why)) {
    Disconnect();
    return false;
  }
  return true;
}

bool RecordDatabase::Sender::CheckTable(std::string* why) {
  std::vector<std::string> columns;
  if (!Exec(kTableColumns, {}, &columns, why)) return false;
  if (columns.empty()) {
    if (!Exec(kCreateTable, {}, nullptr, why)) {
      *why = "the table production_record cannot be created: " + *why;
      return false;
    }
    return true;
  }
  std::string missing;
  for (const char* column : kColumns) {
    bool found = false;
    for (const std::string& have : columns) found = found || have == column;
    if (!found) missing += std::string(missing.empty() ? "" : ", ") + column;
  }
  if (!missing.empty()) {
    *why = "the table production_record exists with other columns (it lacks " + missing +
           "): no line is sent to it";
    return false;
  }
  return true;
}

void RecordDatabase::Sender::Disconnect() {
  if (conn != nullptr) pq.PQfinish(conn);
  conn = nullptr;
}

bool RecordDatabase::Sender::Exec(const std::string& sql, const std::vector<const char*>& params,
                                  std::vector<std::string>* firstColumn, std::string* why) {
  const int sent = params.empty()
                       ? pq.PQsendQuery(conn, sql.c_str())
                       : pq.PQsendQueryParams(conn, sql.c_str(), static_cast<int>(params.size()),
                                              nullptr, params.data(), nullptr, nullptr, 0);
  if (sent == 0) {
    *why = OneLine(pq.PQerrorMessage(conn));
    return false;
  }
  const uint32_t start = platform::TickMs();
  for (;;) {
    const int flushed = pq.PQflush(conn);
    if (flushed == 0) break;
    if (flushed < 0) {
      *why = OneLine(pq.PQerrorMessage(conn));
      return false;
    }
    if (!Wait(true, start, kQueryTimeoutMs, why)) return false;
    // The server may answer before all is sent; its answer is taken in.
    if (pq.PQconsumeInput(conn) == 0) {
      *why = OneLine(pq.PQerrorMessage(conn));
      return false;
    }
  }
  std::string error;
  for (;;) {
    while (pq.PQisBusy(conn) != 0) {
      if (!Wait(false, start, kQueryTimeoutMs, why)) return false;
      if (pq.PQconsumeInput(conn) == 0) {
        *why = OneLine(pq.PQerrorMessage(conn));
        return false;
      }
    }
    PGresult* result = pq.PQgetResult(conn);
    if (result == nullptr) break;
    const ExecStatusType status = pq.PQresultStatus(result);
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
      if (error.empty()) error = OneLine(pq.PQresultErrorMessage(result));
      if (error.empty()) error = "the database server refused the statement";
    } else if (firstColumn != nullptr && status == PGRES_TUPLES_OK) {
      for (int row = 0; row < pq.PQntuples(result); ++row) {
        firstColumn->push_back(pq.PQgetvalue(result, row, 0));
      }
    }
    pq.PQclear(result);
  }
  if (!error.empty()) {
    *why = error;
    return false;
  }
  return true;
}

bool RecordDatabase::Sender::SendRows(const std::vector<std::vector<std::string>>& rows,
                                      std::string* why) {
  std::string sql = "INSERT INTO production_record (";
  for (int c = 0; c < kProductionRecordColumns; ++c) {
    sql += std::string(c > 0 ? ", " : "") + "\"" + kColumns[c] + "\"";
  }
  sql += ") VALUES ";
  std::vector<const char*> params;
  int n = 0;
  for (size_t r = 0; r < rows.size(); ++r) {
    sql += r > 0 ? ", (" : "(";
    for (int c = 0; c < kProductionRecordColumns; ++c) {
      sql += std::string(c > 0 ? ", " : "") + "$" + std::to_string(++n) + "::" + kColumnTypes[c];
      params.push_back(rows[r][static_cast<size_t>(c)].c_str());
    }
    sql += ")";
  }
  sql += " ON CONFLICT (unit_id) DO NOTHING";
  return Exec(sql, params, nullptr, why);
}

bool RecordDatabase::Sender::Cycle() {
  SentPoint point;
  {
    const std::lock_guard<std::mutex> guard(lock);
    point = confirmed;
  }
  for (;;) {
    std::string bytes;
    platform::AppendMark mark;
    std::string why;
    if (!platform::PathExists(csv) && !platform::IsSymbolicLink(csv)) {
      const std::lock_guard<std::mutex> guard(lock);
      behind = false;
      return true;
    }
    if (!platform::ReadSharedFrom(csv, point.offset, kReadPiece, &bytes, &mark, &why)) {
      SetProblem(why);
      return false;
    }
    // Another file under the name (moved away, rotated) or one cut shorter:
    // it is sent from its start, and the table ignores what it already has.
    if (mark.device != point.device || mark.inode != point.inode || mark.end < point.offset) {
      point = {mark.device, mark.inode, 0};
      continue;
    }
    const uint64_t base = point.offset;  // where bytes[0] lies in the file
    std::vector<std::vector<std::string>> rows;
    std::vector<size_t> rowEnds;
    size_t at = 0;
    for (size_t end; (end = LineEnd(bytes, at)) != std::string::npos; at = end) {
      std::string line = bytes.substr(at, end - at);
      while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
      std::vector<std::string> fields;
      // The header, and lines of an older form without a unit id, stay in
      // the CSV only.
      if (SplitCsvLine(line, &fields) && Sendable(fields)) {
        for (std::string& field : fields) field = ValidUtf8(field);
        rows.push_back(std::move(fields));
        rowEnds.push_back(end);
      }
    }
    if (!rows.empty() && conn == nullptr && !Connect(&why)) {
      SetProblem(why);
      return false;
    }
    for (size_t first = 0; first < rows.size(); first += kRowsPerInsert) {
      const size_t last = std::min(rows.size(), first + kRowsPerInsert);
      const std::vector<std::vector<std::string>> batch(rows.begin() + first, rows.begin() + last);
      if (!SendRows(batch, &why)) {
        Disconnect();
        SetProblem(why);
        return false;
      }
      point.offset = base + rowEnds[last - 1];
      Confirm(point);
    }
    // A line longer than a whole piece is no line of ours: it is passed over.
    if (at == 0 && bytes.size() == kReadPiece) at = bytes.size();
    if (base + at > point.offset) {
      point.offset = base + at;
      Confirm(point);
    }
    if (bytes.size() == kReadPiece) continue;
    // What is left is a line still being appended: its kick follows.
    const std::lock_guard<std::mutex> guard(lock);
    behind = false;
    break;
  }
  return true;
}

void RecordDatabase::Sender::Run() {
  while (!stopping) {
    wake.Lower();
    const bool caughtUp = Cycle();
    if (stopping) break;
    bool more = false;
    {
      const std::lock_guard<std::mutex> guard(lock);
      if (caughtUp) problem.clear();
      more = caughtUp && behind;
    }
    if (more) continue;
    // Waits for the next unit's kick; a quiet station looks again after a
    // while, and soon after a failure.
    platform::WaitForSocket(-1, false, wake, caughtUp ? kIdleMs : kRetryMs);
  }
  Disconnect();
}

RecordDatabase::RecordDatabase(std::string csvPath, std::string sentPath, std::string connection)
    : sender_(new Sender(std::move(csvPath), std::move(sentPath), std::move(connection))) {}

RecordDatabase::~RecordDatabase() {
  Stop(0);
}

bool RecordDatabase::Start(std::string* problem) {
  Sender& s = *sender_;
  if (!s.pq.Load(problem)) return false;
  char* parseError = nullptr;
  PQconninfoOption* options = s.pq.PQconninfoParse(s.connection.c_str(), &parseError);
  if (options == nullptr) {
    *problem = "Record Database= is no connection string libpq reads: " + OneLine(parseError);
    if (parseError != nullptr) s.pq.PQfreemem(parseError);
    return false;
  }
  bool password = false;
  for (const PQconninfoOption* o = options; o->keyword != nullptr; ++o) {
    if (std::string(o->keyword) == "password" && o->val != nullptr && o->val[0] != '\0') {
      password = true;
    }
  }
  s.pq.PQconninfoFree(options);
  if (password) {
    *problem =
        "Record Database= holds a password, which is not used: give it in ~/.pgpass or the file "
        "PGPASSFILE names";
    return false;
  }
  s.LoadSentPoint();
  s.thread = std::thread([&s] { s.Run(); });
  return true;
}

void RecordDatabase::Kick() {
  {
    const std::lock_guard<std::mutex> guard(sender_->lock);
    sender_->behind = true;
  }
  sender_->wake.Raise();
}

bool RecordDatabase::SentThrough(const platform::AppendMark& mark) const {
  const std::lock_guard<std::mutex> guard(sender_->lock);
  const SentPoint& point = sender_->confirmed;
  return point.device == mark.device && point.inode == mark.inode && point.offset >= mark.end;
}

bool RecordDatabase::Behind() const {
  const std::lock_guard<std::mutex> guard(sender_->lock);
  return sender_->behind;
}

std::string RecordDatabase::Problem() const {
  const std::lock_guard<std::mutex> guard(sender_->lock);
  return sender_->problem;
}

void RecordDatabase::Stop(uint32_t graceMs) {
  Sender& s = *sender_;
  if (!s.thread.joinable()) return;
  const uint32_t start = platform::TickMs();
  // A server that has already failed this run is not waited for again.
  while (Behind() && Problem().empty() && platform::TickMs() - start < graceMs) {
    platform::SleepMs(10);
  }
  s.stopping = true;
  s.wake.Raise();
  s.thread.join();
}
