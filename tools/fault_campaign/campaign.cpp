#include "tools/fault_campaign/campaign.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <set>
#include <sstream>

#include "emulator/bench_config.h"
#include "hubaccess/notify.h"
#include "protocol/protocol.h"
#include "tools/fault_campaign/campaign_bench.h"
#include "tools/fault_campaign/operations.h"
#include "tools/fault_campaign/settings_kill.h"

namespace campaign {
namespace {

constexpr size_t kViolationsKept = 40;
// Calls that reach the hub without a transfer, and so are not in the transfer log.
const char* const kQueryOperations[] = {"Open", "Close", "Speed", "VIDPID", "GetLocation"};

using Schedule = std::vector<Fault>;

std::string Describe(const Schedule& schedule) {
  std::string text;
  for (const Fault& f : schedule) text += (text.empty() ? "" : ", ") + f.Text();
  return text.empty() ? "no fault" : text;
}

// Up to `limit` positions spread over [0, count), the first and the last among them.
std::vector<uint32_t> Spread(uint32_t count, uint32_t limit) {
  std::vector<uint32_t> positions;
  if (count == 0 || limit == 0) return positions;
  if (count <= limit) {
    for (uint32_t k = 0; k < count; ++k) positions.push_back(k);
    return positions;
  }
  if (limit == 1) return {0};
  for (uint32_t i = 0; i < limit; ++i) {
    positions.push_back(
        static_cast<uint32_t>(static_cast<uint64_t>(i) * (count - 1) / (limit - 1)));
  }
  return positions;
}

std::string After(uint32_t n, uint32_t k) {
  return std::to_string(n) + (k == 0 ? "" : " after " + std::to_string(k));
}

// What a fault-free run does to one hub under test, as the faults see it.
struct Profile {
  int hub = 0;
  std::map<std::string, uint32_t> transfers;  // per library operation
  // Per library operation: the changes of a medium done before its first call.
  std::map<std::string, uint32_t> changesBefore;
  uint32_t calls = 0;    // every call on the hub
  uint32_t changes = 0;  // an estimate of the changes of a medium
};

bool ProfileRun(Operation& op, uint64_t seed, CampaignBench& bench, std::vector<Profile>* profiles,
                std::string* error) {
  const std::vector<Media> before = op.Prepare(seed);
  if (!bench.Reset(before, {}, seed, true, error)) return false;
  g_dwErrorCode = 0;
  op.Aim({});
  if (op.Run(bench) == 0) {
    *error = op.Name() + ": the run without faults failed with " + std::to_string(g_dwErrorCode);
    return false;
  }
  const std::vector<int> targets = TargetHubs(bench.layout().targets);
  profiles->assign(targets.size(), Profile{});
  for (size_t i = 0; i < targets.size(); ++i) (*profiles)[i].hub = targets[i];
  for (const std::string& line : bench.LogLines()) {
    std::istringstream words(line);
    std::string hub, setupHex;
    words >> hub >> setupHex;
    const auto target = std::find_if(targets.begin(), targets.end(),
                                     [&](int n) { return std::to_string(n) == hub; });
    if (target == targets.end() || setupHex.size() != 16) continue;
    Profile& profile = (*profiles)[static_cast<size_t>(target - targets.begin())];
    uint8_t raw[8];
    for (int i = 0; i < 8; ++i)
      raw[i] = static_cast<uint8_t>(std::stoul(setupHex.substr(2 * i, 2), nullptr, 16));
    const qshub::protocol::Setup setup = qshub::protocol::DecodeSetup(raw);
    const std::string name = qshub::protocol::OperationOf(setup);
    const std::vector<std::string>& known = qshub::emu::FaultOperations();
    // Requests that a library call sends besides its own (the busy poll of an erase) are
    // reached through that call's faults.
    if (std::find(known.begin(), known.end(), name) == known.end()) continue;
    if (profile.transfers[name] == 0) profile.changesBefore[name] = profile.changes;
    profile.transfers[name] += 1;
    const bool pageData = name == "CtlPipeOut" && (setup.value & 0xFF) == 0x70;
    if (pageData || name == "EraseFlash2" || name == "WriteFlash2" || name == "WriteEEPROM" ||
        name == "WriteEfuse") {
      profile.changes += 1;
    }
  }
  // Block erases of the scaler's flash.
  if (bench.layout().scaler) (*profiles)[0].changes += 4;
  std::vector<qshub::emu::HubSnapshot> hubs;
  if (!bench.Snapshots(&hubs)) {
    *error = "cannot read the bench";
    return false;
  }
  for (size_t i = 0; i < hubs.size(); ++i) {
    (*profiles)[i].calls = static_cast<uint32_t>(hubs[i].state.calls);
  }
  return true;
}

// Every single fault at its positions on one hub under test, as its profile sees them.
void FixedSchedulesOfHub(const Operation& op, const Profile& p, uint32_t limit, uint32_t benchHubs,
                         std::vector<Schedule>* all) {
  auto fault = [&](const std::string& key, const std::string& value) {
    return Fault{key, value, p.hub};
  };
  uint32_t transfers = 0;
  for (const auto& [name, count] : p.transfers) {
    transfers += count;
    for (uint32_t k : Spread(count, limit)) {
      // One failed call, and one call failed as often as the flows try it.
      all->push_back({fault("Fail." + name, After(1, k))});
      all->push_back({fault("Fail." + name, After(3, k))});
      if (qshub::emu::IsReadOperation(name))
        all->push_back({fault("Corrupt." + name, After(1, k))});
    }
    all->push_back({fault("Fail." + name, "always")});
  }
  const uint32_t queries = p.calls > transfers ? p.calls - transfers : 0;
  for (const char* name : kQueryOperations) {
    for (uint32_t k : Spread(queries, limit / 4)) {
      all->push_back({fault(std::string("Fail.") + name, After(1, k))});
      all->push_back({fault(std::string("Fail.") + name, After(3, k))});
    }
  }
  for (uint32_t k : Spread(p.calls, limit)) all->push_back({fault("DropAfter", std::to_string(k))});
  for (uint32_t k : Spread(p.changes + 1, limit)) {
    for (const char* rest : {"unchanged", "erased", "random"}) {
      all->push_back({fault("PowerCut", std::to_string(k) + " " + rest)});
    }
  }
  // A call that fails for good, followed by power lost in the first or second change of a
  // medium after it: what a step leaves undone must not become dangerous when the next one is
  // cut short. The bench counts a cut's changes from the start of the run; up to the failed
  // call the run is the fault-free one, so the changes done before that call are counted in.
  for (const auto& [name, count] : p.transfers) {
    (void)count;
    const auto before = p.changesBefore.find(name);
    const uint32_t from = before == p.changesBefore.end() ? 0 : before->second;
    for (const auto& [after, rest] :
         {std::pair<uint32_t, const char*>{0, "unchanged"}, {1, "unchanged"}, {1, "random"}}) {
      all->push_back({fault("Fail." + name, "3"),
                      fault("PowerCut", std::to_string(from + after) + " " + rest)});
    }
  }
  if (op.ResetsHub()) {
    all->push_back({fault("NoReturn", "1")});
    // Every place on the bench, and one past the last.
    for (uint32_t at = 0; at <= benchHubs; ++at) {
      all->push_back({fault("ReturnAt", std::to_string(at))});
    }
  }
  if (op.ResetsHub() && benchHubs > 2) {
    // Hubs updated in a row are told apart by their identification byte. A hub that comes back
    // at another place after its reset, and whose byte could not be read at its first pass,
    // must not be counted a second time in place of a hub still waiting.
    for (uint32_t at = 0; at <= benchHubs; ++at) {
      for (const char* kind : {"Fail.ReadMem", "Corrupt.ReadMem"}) {
        all->push_back({fault("ReturnAt", std::to_string(at)), fault(kind, "1")});
      }
    }
  }
}

std::vector<Schedule> FixedSchedules(const Operation& op, const std::vector<Profile>& profiles,
                                     uint32_t limit) {
  std::vector<Schedule> all;
  // The hubs under test and the bystander.
  const uint32_t benchHubs = static_cast<uint32_t>(profiles.size()) + 1;
  for (const Profile& p : profiles) FixedSchedulesOfHub(op, p, limit, benchHubs, &all);
  return all;
}

std::vector<Schedule> Schedules(const Operation& op, const std::vector<Profile>& profiles,
                                const Options& o, uint64_t seed) {
  const std::vector<Schedule> fixed = FixedSchedules(op, profiles, o.positions / op.Cost());
  const uint32_t wanted = std::max<uint32_t>(1, o.perOperation / op.Cost());
  std::vector<Schedule> chosen;
  uint64_t r = seed;
  auto draw = [&](size_t n) {
    r = Mix(r);
    return static_cast<size_t>(r % n);
  };
  auto pair = [&]() {
    for (;;) {
      const Schedule& a = fixed[draw(fixed.size())];
      const Schedule& b = fixed[draw(fixed.size())];
      if (a.size() == 1 && b.size() == 1 && (a[0].key != b[0].key || a[0].hub != b[0].hub)) {
        return Schedule{a[0], b[0]};
      }
    }
  };
  if (o.slice) {
    // Half single faults, half pairs, all drawn from the seed.
    for (uint32_t i = 0; i < wanted; ++i) {
      chosen.push_back(i % 2 == 0 ? fixed[draw(fixed.size())] : pair());
    }
    return chosen;
  }
  chosen = fixed;
  while (chosen.size() < wanted) chosen.push_back(pair());
  return chosen;
}

void Violation(Row& row, Report* report, const Operation& op, uint64_t seed,
               const Schedule& schedule, const std::string& what) {
  row.violations += 1;
  if (report->violations.size() < kViolationsKept) {
    report->violations.push_back(op.Name() + " | seed " + std::to_string(seed) + " | " +
                                 Describe(schedule) + " | " + what);
  }
}

// The hubs under test whose power cut struck in the last run.
std::vector<bool> CutsStruck(const Schedule& schedule, CampaignBench& bench) {
  const std::vector<int> targets = TargetHubs(bench.layout().targets);
  std::vector<bool> struck(targets.size(), false);
  for (const Fault& f : schedule) {
    const auto at = std::find(targets.begin(), targets.end(), f.hub);
    if (f.key == "PowerCut" && at != targets.end() && !bench.FaultStillPending(f)) {
      struck[static_cast<size_t>(at - targets.begin())] = true;
    }
  }
  return struck;
}

bool RunSchedule(Operation& op, const Schedule& schedule, uint64_t seed, CampaignBench& bench,
                 Row& row, Report* report, std::string* error) {
  const std::vector<Media> before = op.Prepare(seed);
  // The transfer log tells which change a power cut struck.
  const bool cuts = std::any_of(schedule.begin(), schedule.end(),
                                [](const Fault& f) { return f.key == "PowerCut"; });
  if (!bench.Reset(before, schedule, seed, cuts, error)) return false;
  g_dwErrorCode = 0;
  op.Aim(schedule);
  const bool succeeded = op.Run(bench) != 0;
  const uint32_t code = g_dwErrorCode;
  row.schedules += 1;
  for (const Fault& f : schedule) {
    if (!bench.FaultStillPending(f)) {
      row.struck += 1;
      break;
    }
  }
  (succeeded ? row.succeeded : row.failed) += 1;

  std::vector<bool> erasesCut, erasesCutLast;
  if (cuts) bench.CutErases(CutsStruck(schedule, bench), &erasesCut, &erasesCutLast);
  row.erasesCut += static_cast<uint64_t>(std::count(erasesCut.begin(), erasesCut.end(), true));
  std::vector<Media> after = bench.Read();
  for (size_t i = 0; i < erasesCutLast.size() && i < after.size(); ++i) {
    after[i].eraseCutLast = erasesCutLast[i];
  }

  Findings found;
  std::vector<std::string>& broken = found.broken;
  std::vector<qshub::emu::HubSnapshot> hubs;
  if (!bench.Snapshots(&hubs)) {
    *error = "cannot read the bench";
    return false;
  }
  op.Check(before, after, hubs, succeeded, &found);
  row.cutEraseTags += found.cutEraseTags.size();
  for (const std::string& tag : found.cutEraseTags) {
    if (report->cutEraseTags.size() < kViolationsKept) {
      report->cutEraseTags.push_back(op.Name() + " | seed " + std::to_string(seed) + " | " +
                                     Describe(schedule) + " | " + tag);
    }
  }
  if (succeeded && code != 0)
    broken.push_back("success, but the result code is " + std::to_string(code));
  if (!succeeded && code == 0) broken.push_back("failure, but the result code is 0");
  if (!bench.BystanderUntouched()) broken.push_back("the other hub on the bench was changed");

  if (!succeeded) {
    if (!bench.ClearFaults(seed, error)) return false;
    g_dwErrorCode = 0;
    op.Aim({});
    const bool again = op.Run(bench) != 0;
    const uint32_t againCode = g_dwErrorCode;
    if (!bench.Snapshots(&hubs)) {
      *error = "cannot read the bench";
      return false;
    }
    Findings second;
    op.Check(before, bench.Read(), hubs, again, &second);
    // No power is lost in the second run, so no erase of it is cut short.
    std::vector<std::string>& afterSecond = second.broken;
    for (const std::string& t : second.cutEraseTags) afterSecond.push_back(t);
    if (!again) afterSecond.push_back("failed with " + std::to_string(againCode));
    if (afterSecond.empty()) row.recovered += 1;
    for (const std::string& b : afterSecond) broken.push_back("second run without faults: " + b);
  }
  if (!broken.empty()) Violation(row, report, op, seed, schedule, broken.front());
  return true;
}

}  // namespace

bool RunCampaign(const Options& o, Report* report, std::string* error) {
  const auto start = std::chrono::steady_clock::now();
  CampaignBench bench(o.workDir + "/bench");
  std::vector<std::unique_ptr<Operation>> operations = AllOperations();
  for (size_t index = 0; index < operations.size(); ++index) {
    Operation& op = *operations[index];
    if (op.Name().find(o.only) == std::string::npos) continue;
    if (!op.Bind(o.libraryDir, error)) return false;
    bench.SetLayout(op.BenchLayout());
    const uint64_t base = Mix(o.seed * 0x100000001B3ull + index + 1);
    std::vector<Profile> profiles;
    if (!ProfileRun(op, base, bench, &profiles, error)) {
      op.Unbind();
      return false;
    }
    const auto opStart = std::chrono::steady_clock::now();
    Row row;
    row.operation = op.Name();
    const std::vector<Schedule> schedules = Schedules(op, profiles, o, base);
    std::fprintf(stderr, "fault-campaign: %s, %zu schedules\n", op.Name().c_str(),
                 schedules.size());
    for (size_t i = 0; i < schedules.size(); ++i) {
      if (!RunSchedule(op, schedules[i], Mix(base + i + 1), bench, row, report, error)) {
        op.Unbind();
        return false;
      }
    }
    op.Unbind();
    row.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - opStart).count();
    report->rows.push_back(row);
  }
  if (o.settingsKills > 0 &&
      std::string("settings save, killed").find(o.only) != std::string::npos) {
    const auto killStart = std::chrono::steady_clock::now();
    Row row;
    row.operation = "settings save, killed";
    if (!RunSettingsKills(o.settingsKills, o.seed, o.workDir, &row, &report->violations, error)) {
      return false;
    }
    row.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - killStart).count();
    report->rows.push_back(row);
  }
  report->seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return true;
}

}  // namespace campaign
