#include "record/record_store.h"

#include <memory>
#include <mutex>
#include <utility>

#include "platform/clock.h"
#include "platform/files.h"
#include "platform/shared_append.h"
#include "platform/system.h"
#include "record/record_database.h"

namespace {

// Kept while the CSV cannot take them, in the order they were made.
struct KeptLines {
  std::string folder;
  std::string text;
  size_t count = 0;
  bool required = false;
};

// The process's record. It lives from start-up to shutdown, like the trace
// log: the kept lines belong to no one unit, and the database connection
// serves them all.
class RecordStore {
 public:
  void Open(const RecordSettings& settings);
  RecordCloseReport Close();
  bool Required(const std::string& folder);
  RecordOutcome Write(const std::string& folder, std::vector<ProductionRecord> records,
                      bool required);
  RecordOutcome Flush();
  RecordOutcome State();
  std::string Station();

 private:
  // Caller holds lock_. Appends the folder's kept lines and `text`; the mark
  // of the append, when it succeeded and the folder's lines go to the
  // database.
  bool AppendLocked(const std::string& folder, const std::string& text, size_t count, bool required,
                    std::string* reason, platform::AppendMark* mark);
  void FillLocked(RecordOutcome* outcome);

  std::mutex lock_;
  bool open_ = false;
  RecordSettings settings_;
  bool required_ = false;
  std::string station_;
  std::vector<KeptLines> kept_;
  std::string lastReason_;
  std::string databaseStartProblem_;
  std::unique_ptr<RecordDatabase> database_;
};

RecordStore& Store() {
  static RecordStore store;
  return store;
}

std::string RecordPath(const std::string& folder) {
  return folder + kProductionRecordFileName;
}

std::string PendingPath(const std::string& folder) {
  return folder + "Ambrevo-results.pending";
}

// Moves what an earlier run could not write into the CSV, in one append.
void TakePending(const std::string& folder) {
  struct Target {
    std::string csv;
  } target{RecordPath(folder)};
  std::string ignored;
  platform::TakeShared(
      PendingPath(folder),
      [](void* context, const std::string& bytes) {
        std::string why;
        return platform::AppendShared(static_cast<Target*>(context)->csv, ProductionRecordHeader(),
                                      bytes, &why);
      },
      &target, &ignored);
}

void RecordStore::Open(const RecordSettings& settings) {
  const std::lock_guard<std::mutex> guard(lock_);
  settings_ = settings;
  open_ = true;
  required_ = settings.requireRecord >= 0 ? settings.requireRecord != 0
                                          : platform::FolderWritable(settings.folder);
  station_ = settings.station.empty() ? platform::HostName() : settings.station;
  TakePending(settings.folder);
  if (settings.database.empty()) return;
  database_.reset(new RecordDatabase(RecordPath(settings.folder),
                                     settings.folder + "Ambrevo-results.sent", settings.database));
  if (!database_->Start(&databaseStartProblem_)) database_.reset();
}

RecordCloseReport RecordStore::Close() {
  Flush();
  std::unique_ptr<RecordDatabase> database;
  RecordCloseReport report;
  {
    const std::lock_guard<std::mutex> guard(lock_);
    bool allSaved = true;
    for (const KeptLines& kept : kept_) {
      // Kept for the next start, required or not; the pending file is
      // written as the CSV is, whole lines under a lock.
      std::string why;
      const bool saved =
          platform::AppendShared(PendingPath(kept.folder), std::string(), kept.text, &why);
      allSaved = allSaved && saved;
      if (!kept.required) continue;
      if (saved) report.keptIn = PendingPath(kept.folder);
      size_t at = 0;
      for (size_t end; (end = kept.text.find("\r\n", at)) != std::string::npos; at = end + 2) {
        report.unwrittenLines.push_back(kept.text.substr(at, end - at));
      }
      report.reason = lastReason_;
    }
    // A line that reached neither file is printed by the caller; saying it
    // is kept somewhere would be wrong.
    if (!allSaved) report.keptIn.clear();
    kept_.clear();
    database = std::move(database_);
    report.databaseProblem = databaseStartProblem_;
    open_ = false;
  }
  if (database) {
    // The last unit already waited for its line; this is for lines a
    // failure left, should the server have come back meanwhile.
    database->Kick();
    database->Stop(kDatabaseWaitMs);
    report.databaseBehind = database->Behind();
    if (report.databaseBehind) report.databaseProblem = database->Problem();
  } else if (!report.databaseProblem.empty()) {
    report.databaseBehind = true;
  }
  return report;
}

bool RecordStore::Required(const std::string& folder) {
  const std::lock_guard<std::mutex> guard(lock_);
  if (open_ && folder == settings_.folder) return required_;
  return platform::FolderWritable(folder);
}

std::string RecordStore::Station() {
  const std::lock_guard<std::mutex> guard(lock_);
  if (station_.empty()) station_ = platform::HostName();
  return station_;
}

bool RecordStore::AppendLocked(const std::string& folder, const std::string& text, size_t count,
                               bool required, std::string* reason, platform::AppendMark* mark) {
  std::string lines;
  size_t keptCount = 0;
  for (const KeptLines& kept : kept_) {
    if (kept.folder != folder) continue;
    lines += kept.text;
    keptCount += kept.count;
  }
  if (keptCount == 0 && text.empty()) return true;
  if (platform::AppendShared(RecordPath(folder), ProductionRecordHeader(), lines + text, reason,
                             mark)) {
    std::vector<KeptLines> others;
    for (KeptLines& kept : kept_) {
      if (kept.folder != folder) others.push_back(std::move(kept));
    }
    kept_ = std::move(others);
    return true;
  }
  if (!text.empty()) kept_.push_back({folder, text, count, required});
  lastReason_ = *reason;
  return false;
}

void RecordStore::FillLocked(RecordOutcome* outcome) {
  outcome->pendingLines = 0;
  for (const KeptLines& kept : kept_) {
    outcome->pendingLines += kept.count;
    outcome->required = outcome->required || kept.required;
  }
  outcome->written = outcome->pendingLines == 0;
  if (!outcome->written && outcome->reason.empty()) outcome->reason = lastReason_;
  if (database_) {
    outcome->databaseBehind = database_->Behind();
    outcome->databaseProblem = database_->Problem();
  } else if (!databaseStartProblem_.empty()) {
    outcome->databaseBehind = true;
    outcome->databaseProblem = databaseStartProblem_;
  }
}

RecordOutcome RecordStore::Write(const std::string& folder, std::vector<ProductionRecord> records,
                                 bool required) {
  RecordOutcome outcome;
  outcome.required = required;
  const std::string station = Station();
  std::string text;
  for (ProductionRecord& record : records) {
    if (record.station.empty()) record.station = station;
    if (record.unitId.empty()) record.unitId = NewUnitId();
    text += FormatProductionRecord(record);
  }
  platform::AppendMark mark;
  bool toDatabase = false;
  {
    const std::lock_guard<std::mutex> guard(lock_);
    std::string reason;
    if (AppendLocked(folder, text, records.size(), required, &reason, &mark)) {
      toDatabase = database_ != nullptr && open_ && folder == settings_.folder;
      if (toDatabase) database_->Kick();
    } else {
      outcome.reason = reason;
    }
    FillLocked(&outcome);
    outcome.required = outcome.required || required;
  }
  if (!toDatabase) return outcome;
  // The unit waits a little for its line to reach the database; the sender
  // goes on alone after that. The store's lock is not held: another unit may
  // write meanwhile.
  const uint32_t start = platform::TickMs();
  for (;;) {
    {
      const std::lock_guard<std::mutex> guard(lock_);
      if (!database_) break;
      if (database_->SentThrough(mark)) {
        outcome.databaseBehind = false;
        outcome.databaseProblem.clear();
        return outcome;
      }
      outcome.databaseProblem = database_->Problem();
    }
    if (platform::TickMs() - start >= kDatabaseWaitMs) break;
    platform::SleepMs(5);
  }
  outcome.databaseBehind = true;
  return outcome;
}

RecordOutcome RecordStore::Flush() {
  RecordOutcome outcome;
  const std::lock_guard<std::mutex> guard(lock_);
  if (open_) TakePending(settings_.folder);
  std::vector<std::string> folders;
  for (const KeptLines& kept : kept_) {
    bool seen = false;
    for (const std::string& folder : folders) seen = seen || folder == kept.folder;
    if (!seen) folders.push_back(kept.folder);
  }
  for (const std::string& folder : folders) {
    std::string reason;
    platform::AppendMark mark;
    if (AppendLocked(folder, std::string(), 0, false, &reason, &mark)) {
      if (database_ && open_ && folder == settings_.folder) database_->Kick();
    } else {
      outcome.reason = reason;
    }
  }
  FillLocked(&outcome);
  return outcome;
}

RecordOutcome RecordStore::State() {
  RecordOutcome outcome;
  const std::lock_guard<std::mutex> guard(lock_);
  FillLocked(&outcome);
  if (open_) outcome.required = outcome.required || required_;
  return outcome;
}

}  // namespace

void OpenProductionRecord(const RecordSettings& settings) {
  Store().Open(settings);
}

RecordCloseReport CloseProductionRecord() {
  return Store().Close();
}

bool ProductionRecordRequired(const std::string& folder) {
  return Store().Required(folder);
}

RecordOutcome WriteProductionRecords(const std::string& folder,
                                     std::vector<ProductionRecord> records, bool required) {
  return Store().Write(folder, std::move(records), required);
}

RecordOutcome FlushProductionRecord() {
  return Store().Flush();
}

RecordOutcome ProductionRecordState() {
  return Store().State();
}

std::string ProductionRecordStation() {
  return Store().Station();
}
