#include "app/json_report.h"

#include <cstdio>
#include <nlohmann/json.hpp>

#include "hubaccess/open_problem.h"
#include "res/strings.h"
#include "res/version.h"

namespace {

using nlohmann::json;

json TextOrNull(const std::string& text) {
  return text.empty() ? json(nullptr) : json(text);
}

json SnapshotJson(const HubSnapshot& snapshot) {
  if (!snapshot.found) return nullptr;
  return {{"location", TextOrNull(snapshot.location)},
          {"serial", TextOrNull(snapshot.serial)},
          {"firmware", TextOrNull(snapshot.firmware)}};
}

// As lsusb and the udev rule write an id: four lower-case digits.
std::string Hex4(uint16_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "%04x", value);
  return text;
}

json ListedHubJson(const ListedHub& hub) {
  const bool opened = hub.openProblem == kOpenNoHub;
  json entry = {
      {"location", TextOrNull(hub.location)},
      {"speed", opened ? json(SpeedName(hub.speed)) : json(nullptr)},
      {"partner_speed", hub.partnerSpeed != 0 ? json(SpeedName(hub.partnerSpeed)) : json(nullptr)},
      {"vid", opened ? json(Hex4(hub.vid)) : json(nullptr)},
      {"pid", opened ? json(Hex4(hub.pid)) : json(nullptr)},
      {"firmware", TextOrNull(hub.firmware)},
      {"serial", TextOrNull(hub.serial)},
      {"held", hub.openProblem == kOpenBusy},
      {"state", HubStateText(hub)}};
  if (!opened) entry["hub"] = hub.problemHub;
  if (hub.openProblem == kOpenBusy && hub.holder != 0) entry["holder_pid"] = hub.holder;
  return entry;
}

// The invalid UTF-8 of a file name typed in another encoding must not make
// the whole object unreadable.
std::string Dump(const json& object) {
  return object.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
}

}  // namespace

std::string JsonReport(const ConsoleRun& run, uint32_t resultCode, int exitStatus) {
  json object = {{"program", "ambrevo"}, {"version", FullVersionText()}};
  object["command"] = TextOrNull(run.command);
  object["file"] = TextOrNull(run.file);
  object["at"] = run.options.hasAt ? json(run.options.at) : json(nullptr);
  if (run.listed) {
    json hubs = json::array();
    for (const ListedHub& hub : run.hubs) hubs.push_back(ListedHubJson(hub));
    object["hubs"] = hubs;
  }
  if (run.ran) {
    const HubSnapshot& before = run.outcome.before;
    const HubSnapshot& after = run.outcome.after;
    object["location"] = before.found && !before.location.empty() ? json(before.location)
                                                                  : TextOrNull(after.location);
    object["before"] = SnapshotJson(before);
    object["after"] = SnapshotJson(after);
    object["duration_ms"] = run.durationMs;
    object["record_written"] = run.outcome.recordKept;
  }
  if (run.verified) {
    object["verify"] = {
        {"equal", resultCode == 0 && run.firstDifference < 0},
        {"first_difference", run.firstDifference >= 0 ? json(run.firstDifference) : json(nullptr)}};
  }
  object["result"] = {
      {"code", resultCode},
      {"text", resultCode == 0 ? std::string() : LoadStringTextOneLine(resultCode)}};
  if (!run.badCommandLine.empty()) object["error"] = "bad command line: " + run.badCommandLine;
  object["exit_status"] = exitStatus;
  return Dump(object);
}

std::string JsonVersion() {
  return Dump({{"program", "ambrevo"}, {"version", FullVersionText()}});
}
