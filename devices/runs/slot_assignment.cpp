/*
 * Gives slot numbers to hub locations in two passes. Kept locations claim their own index first,
 * then the present locations left over are sorted and put into the gaps. Both passes compare
 * parsed locations, not text, so duplicates are found by value. The device is touched only to
 * gather the list of those present.
 */
#include "devices/runs/slot_assignment.h"

#include <algorithm>

#include "devices/flash_devices.h"
#include "devices/hub_update.h"
#include "hubaccess/hub_facts.h"

SlotAssignment AssignSlots(const std::vector<std::string>& kept,
                           const std::vector<std::string>& present, size_t slotCount) {
  SlotAssignment result;
  result.slots.resize(slotCount);
  std::vector<HubLocation> taken;
  for (size_t slot = 0; slot < kept.size(); ++slot) {
    if (kept[slot].empty()) continue;
    HubLocation location;
    // The bound is tested first, which keeps the write to result.slots below in range.
    if (slot >= slotCount || !ParseHubLocation(kept[slot], &location) ||
        std::find(taken.begin(), taken.end(), location) != taken.end()) {
      result.refused.push_back(kept[slot]);
      continue;
    }
    taken.push_back(location);
    // Written as the hubs report it, so that it compares with what they say.
    result.slots[slot] = HubLocationText(location);
  }

  std::vector<HubLocation> newcomers;
  for (const std::string& text : present) {
    HubLocation location;
    // The library reports every location as HubLocationText writes it; one
    // that does not read back can be pinned to nothing.
    if (!ParseHubLocation(text, &location)) continue;
    if (std::find(taken.begin(), taken.end(), location) != taken.end() ||
        std::find(newcomers.begin(), newcomers.end(), location) != newcomers.end()) {
      continue;
    }
    newcomers.push_back(location);
  }
  std::sort(newcomers.begin(), newcomers.end());

  // Never moves back, since the slots below it are filled already. With slots 0 and 2 of 4 kept,
  // three newcomers go to 1, then 3, and the last is left unplaced.
  size_t slot = 0;
  for (const HubLocation& location : newcomers) {
    while (slot < slotCount && !result.slots[slot].empty()) ++slot;
    if (slot < slotCount) {
      result.slots[slot] = HubLocationText(location);
    } else {
      result.unplaced.push_back(HubLocationText(location));
    }
  }
  return result;
}

SlotAssignment AssignSlotsToHubsPresent(CFlashInfo_USB& device,
                                        const std::vector<std::string>& kept, size_t slotCount) {
  std::vector<std::string> present;
  for (const auto& [a, b] : ScanHubLocations(device)) present.push_back(FormatHubLocation(a, b));
  return AssignSlots(kept, present, slotCount);
}
