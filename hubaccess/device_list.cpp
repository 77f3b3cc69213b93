/*
 * Copies the platform's hub records into HubInterface entries and counts, from such a list alone,
 * those with the maker's vendor id and either of two product ids per USB role.
 */
#include "hubaccess/device_list.h"

#include "platform/usb_device_list.h"

namespace {

constexpr uint16_t kMakerVendorId = 0x2C7E;

uint8_t CountMakerHubs(const std::vector<HubInterface>& list, uint16_t pidA, uint16_t pidB) {
  unsigned count = 0;
  for (const HubInterface& hub : list) {
    if (hub.vendorId == kMakerVendorId && (hub.productId == pidA || hub.productId == pidB)) {
      ++count;
    }
  }
  // Clamped before the narrowing, because a bare cast would wrap: 256 matching hubs would come out
  // as 0.
  return static_cast<uint8_t>(count > 0xFF ? 0xFF : count);
}

}  // namespace

bool EnumHubInterfaces(std::vector<HubInterface>& list) {
  std::vector<platform::UsbHubDevice> devices;
  const bool listed = platform::ListUsbHubDevices(devices);
  if (!listed) return false;
  for (const platform::UsbHubDevice& device : devices) {
    list.push_back(HubInterface{device.sysPath, device.vendorId, device.productId});
  }
  return true;
}

uint8_t CountUsb2Hubs(const std::vector<HubInterface>& list) {
  return CountMakerHubs(list, 0x0620, 0x0630);
}

uint8_t CountUsb3Hubs(const std::vector<HubInterface>& list) {
  return CountMakerHubs(list, 0x8620, 0x8630);
}
