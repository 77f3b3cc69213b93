// Gathering the production record of a write: the hub as it was before and
// after, the bin file's name and hash, the result and the time it took. The
// console dispatch records its write commands through Before and After. The
// dialog's worker records each hub it updates, on its own thread:
//
//   WriteRecord record("dialog", firmwarePath);
//   for each hub: HubSnapshot before = SnapshotOpenHub(device);  // opened, not yet written
//                 ... the update of this hub ...
//                 HubSnapshot after = SnapshotOpenHub(device);   // open again after its reset
//                 record.AddHub(before, after, resultOfThisHub);  // 0 or the error id
//   RecordOutcome outcome = record.Finish(g_dwErrorCode);  // all lines with one append
//
// (SnapshotFirstHub serves where no hub is open.)
//
// Finish never loses a line: one the record file cannot take is kept and
// written before the next one, and the outcome says so (record/record_store.h).
// A window shows `outcome.Failed()` with `outcome.reason` in red and starts no
// new unit until FlushProductionRecord() (or ProductionRecordState(), which
// writes nothing) no longer reports Failed(). The console prints the reason
// and exits with its own status (app/exit_status.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/files.h"
#include "record/production_record.h"
#include "record/record_store.h"

class CVekFun;

// What a hub tells about itself, from its status block.
struct HubSnapshot {
  platform::LocalTime takenAt;
  uint32_t tickMs = 0;
  bool found = false;
  std::string location;  // "bus-port.port..."
  std::string serial;    // twelve lower-case hexadecimal digits
  std::string firmware;  // "%04X" of the running firmware, "ROM code", or empty when unknown
};

// The hub open in `hub.m_hHub`, read without changing anything on it. Only
// the time is filled when no hub is open.
HubSnapshot SnapshotOpenHub(CVekFun& hub);

// Opens the hub a console operation would open (SuperSpeed first), reads it
// and closes it again. Only the time is filled when there is none.
HubSnapshot SnapshotFirstHub(CVekFun& hub);

class WriteRecord {
 public:
  // Inactive, gathering nothing, when no record is required in the program
  // folder (Require Record) and the record file cannot be written there.
  // Otherwise the bin file is hashed now, before the write may change what
  // its path names.
  // `folder` is the program folder, where the record file lives.
  WriteRecord(std::string command, const std::string& binPath,
              const std::string& folder = platform::ProgramFolder());
  bool active() const { return active_; }
  // The SHA-256 of the bin file as it was when the record began; empty when
  // it could not be read (or the record is inactive).
  const std::string& binSha256() const { return common_.binSha256; }

  // One hub's write: its line takes its time from `before` and its duration
  // from `before` to `after`.
  // `stoppedByOperator`: a failure that the operator's stop caused;
  // `removed`: a failure because the board was taken out during the write.
  void AddHub(const HubSnapshot& before, const HubSnapshot& after, uint32_t resultCode,
              bool stoppedByOperator = false, bool removed = false);

  // The console's one hub: the snapshot before the write, then the one after.
  // Without these calls Finish records the command with no hub.
  void Before(CVekFun& hub);
  void After(CVekFun& hub);

  // Appends the gathered lines with one write. For the console: when neither
  // AddHub nor After was called, one line with the result code and no hub.
  // An inactive record reports an outcome that is written and not required.
  RecordOutcome Finish(uint32_t resultCode);

 private:
  bool active_ = false;
  bool required_ = false;
  std::string folder_;
  ProductionRecord common_;
  HubSnapshot start_;
  HubSnapshot before_;
  HubSnapshot after_;
  bool haveBefore_ = false;
  bool haveAfter_ = false;
  std::vector<ProductionRecord> lines_;
};
