// The system's own list of attached USB hubs, counted by the maker's hub ids
// for the downstream-port check.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct HubInterface {
  std::string instance;  // the device's system path
  uint16_t vendorId = 0;
  uint16_t productId = 0;
};

// Appends every attached USB hub device to the list. False when the device
// database cannot be read (the list is then left as it was).
bool EnumHubInterfaces(std::vector<HubInterface>& list);

// Counts the maker's hubs in their USB 2 role (product 0x0620, 0x0630) and in
// their USB 3 role (0x8620, 0x8630). Counts are 8-bit and stop at 255.
uint8_t CountUsb2Hubs(const std::vector<HubInterface>& list);
uint8_t CountUsb3Hubs(const std::vector<HubInterface>& list);
