// Which device class serves which profile, and the console dispatch around it.
#include "devices/device_selection.h"

#include <gtest/gtest.h>

#include <typeinfo>

#include "config/ic_type_ini.h"
#include "devices/device_classes.h"
#include "hubaccess/notify.h"

namespace {

TEST(DeviceSelection, EveryPairOfTheTableGetsItsLeaf) {
  struct Case {
    int project;
    int bus;
    // A reference, because type_info objects cannot be copied.
    const std::type_info& leaf;
  };
  const Case cases[] = {
      {PROJECT_EFUSE, BUS_USB, typeid(CEfuseInfo_USB)},
      {PROJECT_EFUSE, BUS_PCIE, typeid(CEfuseInfo_PCIE)},
      {PROJECT_FLASH, BUS_USB, typeid(CFlashInfo_USB)},
      {PROJECT_FLASH, BUS_PCIE, typeid(CFlashInfo_PCIE)},
      {PROJECT_EEPROM, BUS_USB, typeid(CEepromInfo_USB)},
      {PROJECT_EEPROM, BUS_PCIE, typeid(CEepromInfo_PCIE)},
      {PROJECT_SERIALFLASH, BUS_USB, typeid(CSerialFlashInfo_USB)},
      {PROJECT_SERIALFLASH, BUS_PCIE, typeid(CSerialFlashInfo_PCIE)},
  };
  for (const Case& c : cases) {
    CDevFlow* device = NewDeviceFor(c.project, c.bus);
    ASSERT_NE(device, nullptr);
    // Applied to the object rather than the pointer, typeid gives the class that was really
    // created.
    EXPECT_EQ(typeid(*device), c.leaf) << c.project << "/" << c.bus;
    delete device;
  }
  // One unsupported value is enough for a null result: project 4 fails with a valid bus, and bus 2
  // fails with a valid project.
  EXPECT_EQ(NewDeviceFor(4, BUS_USB), nullptr);
  EXPECT_EQ(NewDeviceFor(PROJECT_FLASH, 2), nullptr);
  EXPECT_EQ(NewDeviceFor(-1, -1), nullptr);
}

// The second CreateDevice runs without a release in between, so it has to replace the EEPROM
// object itself. The code starts at 41501 to show that creating a device sets it back to 0.
TEST(DeviceSelection, CreatingAgainReplacesTheDeviceAndClearsTheCode) {
  const int savedProject = g_nProjectType, savedBus = g_nBusType;
  g_nProjectType = PROJECT_EEPROM;
  g_nBusType = BUS_USB;
  g_dwErrorCode = 41501;
  CreateDevice();
  ASSERT_NE(g_pDevice, nullptr);
  EXPECT_EQ(typeid(*g_pDevice), typeid(CEepromInfo_USB));
  EXPECT_EQ(g_dwErrorCode, 0u);
  g_nProjectType = PROJECT_FLASH;
  CreateDevice();
  EXPECT_EQ(typeid(*g_pDevice), typeid(CFlashInfo_USB));
  ReleaseDevice();
  EXPECT_EQ(g_pDevice, nullptr);
  // Releasing again with the pointer already null has to be accepted.
  ReleaseDevice();
  g_nProjectType = savedProject;
  g_nBusType = savedBus;
}

TEST(DeviceSelection, NoDeviceObjectAnswersNotSupport) {
  ReleaseDevice();
  EXPECT_EQ(RunDeviceCommand('W', "fw.bin"), 0);
  EXPECT_EQ(g_dwErrorCode, 41500u);
  // Cleared between the two calls so that the second 41500 must come from RunScalarCommand.
  g_dwErrorCode = 0;
  EXPECT_EQ(RunScalarCommand("s.bin", 1, 2, 0), 0);
  EXPECT_EQ(g_dwErrorCode, 41500u);
  g_dwErrorCode = 0;
}

}  // namespace
