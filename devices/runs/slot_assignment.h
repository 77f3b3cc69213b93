// The slots of a line station: which socket of the fixture (a hub location)
// each slot number stands for. The dialog keeps the list in its settings, so
// that a slot keeps its number while its socket is empty and across restarts;
// this works out the list from what was kept and what is plugged in now.
// AssignSlots is pure: no hub is opened, nothing is read or written.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

struct SlotAssignment {
  // One entry per slot, slot 1 first: its location ("bus-port.port...", as
  // HubLocationText writes it), or empty for a slot no socket has been found
  // for yet.
  std::vector<std::string> slots;
  // Locations present that found no free slot (more boards than slots), in
  // location order.
  std::vector<std::string> unplaced;
  // Kept entries that cannot be a slot, as they were kept: text that is no
  // hub location, a location kept for an earlier slot already, or an entry
  // beyond `slotCount`. The caller tells the operator; nothing else is lost.
  std::vector<std::string> refused;
};

// `kept`: the slot locations saved before, slot 1 first, where an empty entry
// is a free slot; it may be empty or shorter than `slotCount`. `present`: the
// locations of the hubs plugged in now, in any order.
//
// A kept location keeps its slot number, whether its board is present or not.
// Locations present that no slot holds fill the free slots, the lowest
// location the lowest free slot: so a list made from nothing is in location
// order, and a socket used for the first time takes the first free number.
SlotAssignment AssignSlots(const std::vector<std::string>& kept,
                           const std::vector<std::string>& present, size_t slotCount);

class CFlashInfo_USB;

// AssignSlots for the hubs present now, which it finds by opening every hub
// the searches of `device` accept: only while no update runs.
SlotAssignment AssignSlotsToHubsPresent(CFlashInfo_USB& device,
                                        const std::vector<std::string>& kept, size_t slotCount);
