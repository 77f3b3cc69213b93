#include "devices/write_record.h"

#include <utility>

#include "config/ic_type_ini.h"
#include "diag/trace_log.h"
#include "hubaccess/hub_facts.h"
#include "hubaccess/operation_buffers.h"
#include "hubaccess/vek_fun.h"
#include "platform/files.h"
#include "record/sha256.h"
#include "res/strings.h"

namespace {

HubSnapshot Stamped() {
  HubSnapshot snapshot;
  snapshot.takenAt = platform::GetClock().Now();
  snapshot.tickMs = platform::TickMs();
  return snapshot;
}

std::string BaseName(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

HubSnapshot SnapshotOpenHub(CVekFun& hub) {
  HubSnapshot snapshot = Stamped();
  if (hub.m_hHub == 0) return snapshot;
  uint32_t a = 0, b = 0;
  // Either read alone marks the hub as found, so one whose status block cannot be read still gives
  // its location. The first reports success as 0, the second as true.
  if (hub.QsHub_GetLocation(hub.m_hHub, &a, &b) == 0) {
    snapshot.found = true;
    snapshot.location = FormatHubLocation(a, b);
  }
  HubStatus status;
  if (hub.ReadHubStatus(&status)) {
    snapshot.found = true;
    snapshot.serial = status.serial;
    snapshot.firmware = RunningFirmwareText(status);
  }
  return snapshot;
}

HubSnapshot SnapshotFirstHub(CVekFun& hub) {
  if (!hub.OpenAnyHub()) return Stamped();
  HubSnapshot snapshot = SnapshotOpenHub(hub);
  hub.CloseHub();
  return snapshot;
}

WriteRecord::WriteRecord(std::string command, const std::string& binPath, const std::string& folder)
    : folder_(folder) {
  required_ = ProductionRecordRequired(folder);
  active_ = required_ || ProductionRecordWritable(folder);
  if (!active_) {
    TraceScope trace("WriteRecord::WriteRecord", kTraceDevice);
    TraceLine(trace, "%s%s cannot be written, no record is kept\n", folder.c_str(),
              kProductionRecordFileName);
    return;
  }
  start_ = Stamped();
  common_.command = std::move(command);
  if (g_pIcTypeIni != nullptr) common_.profile = g_pIcTypeIni->profileName;
  common_.binName = BaseName(binPath);
  // Hashed as it is read, bounded as a loaded image is, so that a huge or
  // endless file costs neither memory nor time.
  if (!binPath.empty()) {
    Sha256OfFile(binPath, kLargestImageBytes, &common_.binSha256, nullptr);
  }
}

void WriteRecord::AddHub(const HubSnapshot& before, const HubSnapshot& after, uint32_t resultCode,
                         bool stoppedByOperator, bool removed) {
  if (!active_) return;
  ProductionRecord line = common_;
  line.time = before.takenAt;
  line.location = before.found ? before.location : after.location;
  line.serialBefore = before.serial;
  line.firmwareBefore = before.firmware;
  line.serialAfter = after.serial;
  line.firmwareAfter = after.firmware;
  line.resultCode = resultCode;
  line.stoppedByOperator = stoppedByOperator;
  line.removedDuringUpdate = removed;
  line.durationMs = after.tickMs - before.tickMs;
  lines_.push_back(std::move(line));
}

void WriteRecord::Before(CVekFun& hub) {
  if (!active_) return;
  before_ = SnapshotFirstHub(hub);
  haveBefore_ = true;
}

void WriteRecord::After(CVekFun& hub) {
  if (!active_) return;
  after_ = SnapshotFirstHub(hub);
  haveAfter_ = true;
}

RecordOutcome WriteRecord::Finish(uint32_t resultCode) {
  if (!active_) return RecordOutcome();
  if (lines_.empty()) {
    HubSnapshot before = haveBefore_ ? before_ : start_;
    HubSnapshot after = haveAfter_ ? after_ : Stamped();
    // With several hubs attached the command touched none of them; the first
    // one's identity would name a hub that was never written.
    if (resultCode == msg::kMoreThanOneDevice) {
      for (HubSnapshot* snapshot : {&before, &after}) {
        snapshot->found = false;
        snapshot->location.clear();
        snapshot->serial.clear();
        snapshot->firmware.clear();
      }
    }
    // The command's time and duration run from its start, the file's hash
    // included.
    before.takenAt = start_.takenAt;
    before.tickMs = start_.tickMs;
    AddHub(before, after, resultCode);
  }
  std::vector<ProductionRecord> lines;
  lines.swap(lines_);
  const RecordOutcome outcome = WriteProductionRecords(folder_, std::move(lines), required_);
  if (!outcome.written || outcome.databaseBehind) {
    TraceScope trace("WriteRecord::Finish", kTraceDevice);
    if (!outcome.written) {
      TraceLine(trace, "%s not written (%s), %u line(s) kept%s\n", kProductionRecordFileName,
                outcome.reason.c_str(), static_cast<unsigned>(outcome.pendingLines),
                outcome.required ? "" : ", none required");
    }
    if (outcome.databaseBehind) {
      TraceLine(trace, "not yet in the record database (%s)\n", outcome.databaseProblem.c_str());
    }
  }
  return outcome;
}
