#include "qshublib/transport.h"

namespace qshub {

namespace {

// How often the place is looked up again when the bus changed between the enumeration and
// the open: a hub that left or came back shifts the indexes once per change.
constexpr int kPlaceLookups = 4;

}  // namespace

std::unique_ptr<Device> Transport::OpenAt(uint32_t a, uint32_t b, uint32_t from, uint32_t* index,
                                          OpenProblem* problem) {
  for (int lookup = 0; lookup < kPlaceLookups; ++lookup) {
    const std::vector<HubIdentity> hubs = Enumerate();
    uint32_t i = from;
    while (i < hubs.size() && (hubs[i].location_a != a || hubs[i].location_b != b)) ++i;
    if (i >= hubs.size()) return nullptr;
    std::unique_ptr<Device> device = Open(i, problem);
    if (!device) {
      // The open may have met another hub that took the index meanwhile (one that is leaving
      // for its reset cannot be opened): only a failure at this place counts.
      const std::vector<HubIdentity> now = Enumerate();
      if (i < now.size() && now[i].location_a == a && now[i].location_b == b &&
          now[i].address == hubs[i].address) {
        return nullptr;
      }
      *problem = OpenProblem();
      continue;
    }
    uint32_t da = 0, db = 0;
    if (device->Location(&da, &db) == protocol::kOk && da == a && db == b) {
      *index = i;
      return device;
    }
    // Another hub took that index in the meantime; it is closed again without a transfer.
    device->Close();
    *problem = OpenProblem();
  }
  return nullptr;
}

}  // namespace qshub
