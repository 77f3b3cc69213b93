// The system's device database (libudev) asked for the attached USB hubs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

struct UsbHubDevice {
  std::string sysPath;  // the device's path in sysfs
  uint16_t vendorId = 0;
  uint16_t productId = 0;
};

// Appends every attached USB device of the hub class with readable ids.
// False, with nothing appended, when the database cannot be read.
bool ListUsbHubDevices(std::vector<UsbHubDevice>& list);

}  // namespace platform
