// Counting the maker's hubs in the system's device list, on faked device trees.
#include <gtest/gtest.h>

#include "hubaccess/device_list.h"
#include "tests/support/udev_test_bed.h"

using testing_support::UdevTestBed;

TEST(DeviceList, CountsTheMakersHubsByRole) {
  UdevTestBed bed;
  bed.AddUsbDevice("usb1", 0x2C7E, 0x0620);
  bed.AddUsbDevice("usb2", 0x2C7E, 0x0630);
  bed.AddUsbDevice("usb3", 0x2C7E, 0x8620);
  bed.AddUsbDevice("usb4", 0x1D6B, 0x0002);        // another maker's hub
  bed.AddUsbDevice("usb5", 0x2C7E, 0x8630, 0x00);  // not a hub
  bed.AddUsbDevice("usb6", 0x2C7E, 0x1234);        // the maker's other product
  std::vector<HubInterface> list;
  ASSERT_TRUE(EnumHubInterfaces(list));
  EXPECT_EQ(list.size(), 5u);
  EXPECT_EQ(CountUsb2Hubs(list), 2);
  EXPECT_EQ(CountUsb3Hubs(list), 1);
}

TEST(DeviceList, EmptyTreeCountsNothing) {
  UdevTestBed bed;
  std::vector<HubInterface> list;
  EXPECT_TRUE(EnumHubInterfaces(list));
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(CountUsb2Hubs(list), 0);
  EXPECT_EQ(CountUsb3Hubs(list), 0);
}

TEST(DeviceList, CountsStopAt255) {
  std::vector<HubInterface> list(300, HubInterface{"x", 0x2C7E, 0x0620});
  EXPECT_EQ(CountUsb2Hubs(list), 255);
}
