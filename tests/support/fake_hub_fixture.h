// Shared pieces of the EFUSE and scaler unit tests: the scripted hub library,
// a window that records notifications, and a fixture that binds a device
// object to the library and runs it in virtual time.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "flows/scaler_params.h"
#include "hubaccess/notify.h"
#include "platform/library.h"
#include "tests/support/fake_hublib.h"
#include "tests/support/recording_window.h"
#include "tests/support/virtual_clock.h"

namespace fake_hub_testing {

// The test's own handle on the library the device loads: the loader hands
// both the same instance, so the test sees and scripts the device's hub.
class FakeHubLibrary {
 public:
  FakeHubLibrary();
  static std::string Folder();
  FakeHub& hub() { return *state_; }
  void Reset() { reset_(); }

 private:
  platform::SharedLibrary library_;
  FakeHub* state_ = nullptr;
  void (*reset_)() = nullptr;
};

// Sits in slot 2 (slot 1 stays empty so that errors still set the result
// code) and keeps every notification in order.
using testing_support::RecordingWindow;

// Binds `Device` to the scripted library with a fresh hub, in virtual time,
// with the recording window registered and the process globals at their
// start values.
template <typename Device>
class DeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SaveGlobals();
    library_.Reset();
    g_notifyWindows[2] = &window_;
    ASSERT_TRUE(device_.LoadHubLibraryFrom(FakeHubLibrary::Folder()));
    device_.ResolveFunctions();
  }
  void TearDown() override {
    device_.UnloadHubLibrary();
    g_notifyWindows[2] = nullptr;
    RestoreGlobals();
  }

  FakeHub& hub() { return library_.hub(); }
  std::vector<uint32_t> Sleeps() const { return clock_.Sleeps(); }
  // Opens the first hub as an operation would.
  void OpenHub() { ASSERT_TRUE(device_.OpenAnyHub()); }

  testing_support::VirtualClock clock_;
  FakeHubLibrary library_;
  RecordingWindow window_;
  Device device_;

 private:
  void SaveGlobals();
  void RestoreGlobals();
  std::string icName_;
  int32_t busType_ = 0;
};

// Process globals a test may change: the IC name, the bus type, the result
// code and the profile pointer.
void SaveProcessGlobals(std::string* icName, int32_t* busType);
void RestoreProcessGlobals(const std::string& icName, int32_t busType);

template <typename Device>
void DeviceTest<Device>::SaveGlobals() {
  SaveProcessGlobals(&icName_, &busType_);
}
template <typename Device>
void DeviceTest<Device>::RestoreGlobals() {
  RestoreProcessGlobals(icName_, busType_);
}

// A device test whose scripted hub has an I2C bridge that is always ready:
// every poll is answered on its first read.
template <typename Device>
class ReadyBridgeTest : public DeviceTest<Device> {
 protected:
  void SetUp() override {
    DeviceTest<Device>::SetUp();
    ReadyBridge();
  }
  // A fresh hub with that bridge.
  void ReadyBridge() {
    this->library_.Reset();
    FakeHub& hub = this->hub();
    hub.readOr[0x6F] = 0x90;   // ISP mode, ready
    hub.readAnd[0x6F] = 0xDB;  // never program- or check-busy
    hub.readAnd[0x60] = 0xFE;  // command never busy
    hub.readAnd[0x75] = 0x00;
    hub.readOr[0x75] = 0xDE;  // every block checks blank
  }
};

// The scaler parameter block of the test profiles.
inline ScalarParams ScalerParams(uint32_t codeMode, uint32_t userArea = 0) {
  ScalarParams p;
  p.wpReg = 0x0236;
  p.ppReg = 0x0237;
  p.codeMode = codeMode;
  p.userArea = userArea;
  return p;
}

}  // namespace fake_hub_testing
