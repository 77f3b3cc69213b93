// A faked device tree for the system's device database: programs started
// under umockdev-wrapper with UMOCKDEV_DIR set to dir() see these devices
// instead of the machine's own.
#pragma once

#include <cstdint>
#include <string>

struct _UMockdevTestbed;

namespace testing_support {

class UdevTestBed {
 public:
  UdevTestBed();
  ~UdevTestBed();
  UdevTestBed(const UdevTestBed&) = delete;
  UdevTestBed& operator=(const UdevTestBed&) = delete;

  // Adds a USB device; deviceClass 0x09 makes it a hub.
  void AddUsbDevice(const std::string& name, uint16_t vendorId, uint16_t productId,
                    uint8_t deviceClass = 0x09);
  const std::string& dir() const { return dir_; }
  // "UMOCKDEV_DIR=<dir>", for a child's environment.
  std::string EnvironmentEntry() const { return "UMOCKDEV_DIR=" + dir_; }

 private:
  _UMockdevTestbed* bed_;
  std::string dir_;
};

}  // namespace testing_support
