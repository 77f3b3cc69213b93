// The operations a campaign runs: each prepares the media of its hubs and its request from a
// seed, runs the real device operation over the real hub library, and states what must hold
// afterwards.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "emulator/bench.h"
#include "tools/fault_campaign/campaign_bench.h"

namespace campaign {

// What the checks of one run found.
struct Findings {
  std::vector<std::string> broken;  // one line per broken rule
  // Valid tags that the undefined cells of an erase cut short by a power loss made over what
  // the erase left. The erase's order cannot prevent them, so they are counted apart, with
  // their rate, and are not violations.
  std::vector<std::string> cutEraseTags;
};

class Operation {
 public:
  virtual ~Operation() = default;
  virtual std::string Name() const = 0;
  // The hubs it runs on: how many hubs under test, whether hub 0 carries a scaler.
  virtual Layout BenchLayout() const { return Layout{}; }
  // Whether the operation resets the hub (so that faults of the hub's return after a reset
  // apply).
  virtual bool ResetsHub() const { return true; }
  // How many times the cost of a run of the others one run takes; the campaign gives such an
  // operation that many times fewer schedules and fault positions.
  virtual uint32_t Cost() const { return 1; }
  // Binds the hub library; false with a reason when it cannot be loaded.
  virtual bool Bind(const std::string& libraryDir, std::string* error) = 0;
  virtual void Unbind() = 0;
  // The media of each hub under test before the run (in the order of TargetHubs), and what
  // the run will be asked to do, drawn from `seed`.
  virtual std::vector<Media> Prepare(uint64_t seed) = 0;
  // The faults of the coming run (none for a run without faults), for an operation whose rules
  // depend on which hub they are aimed at.
  virtual void Aim(const std::vector<Fault>& faults) { (void)faults; }
  // Installs the profile and process values the operation runs under, runs it on `bench`, and
  // returns its result (nonzero: success).
  virtual int Run(CampaignBench& bench) = 0;
  // What must hold after the last run, faults or none: one line per broken rule. One entry per
  // hub under test in each vector.
  virtual void Check(const std::vector<Media>& before, const std::vector<Media>& after,
                     const std::vector<qshub::emu::HubSnapshot>& hubs, bool succeeded,
                     Findings* found) const = 0;
};

// Every operation of the campaign, in the order of its table.
std::vector<std::unique_ptr<Operation>> AllOperations();

// splitmix64: the campaign's one source of seeded numbers.
uint64_t Mix(uint64_t x);

// Whether the hub boots from a flash with these two bytes at a tag position, as the campaign
// judges what a hub may boot.
bool IsTagPair(uint8_t a, uint8_t b);

// Whether the valid pair at `tag` of `after` was made by the undefined cells of a cut erase: the
// flash holds what an erase that power cut short left (its last change), and the pair stands
// where the flash held neither it nor, at that place, the bytes of the old or the new image
// (which a step before the erase may have left there, cleared or not). Any other valid tag
// over wrong content is the updater's fault.
bool PairMadeByCutErase(const Media& after, int64_t tag, const Bytes& old, const Bytes& image);

}  // namespace campaign
