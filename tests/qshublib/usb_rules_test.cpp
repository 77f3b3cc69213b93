// The rules of the USB transport that need no device.
#include <gtest/gtest.h>
#include <libusb.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <set>
#include <utility>
#include <vector>

#include "qshublib/hub_lock.h"
#include "qshublib/usb_rules.h"
#include "qshublib/usb_sysfs.h"
#include "tests/support/temp_folder.h"

namespace qshub::usb {
namespace {

namespace p = protocol;

TEST(UsbRules, EveryPortPathUpToSevenLevelsPacksToAPairOfItsOwn) {
  // Paths that an older packing folded together: they differ only below the fourth level.
  const std::vector<std::vector<uint8_t>> paths = {{1},
                                                   {1, 2},
                                                   {2, 1},
                                                   {1, 2, 3, 4},
                                                   {1, 2, 3, 4, 5},
                                                   {1, 2, 3, 4, 6},
                                                   {1, 2, 3, 4, 5, 1},
                                                   {1, 2, 3, 4, 1, 5},
                                                   {1, 2, 3, 4, 5, 6, 7},
                                                   {1, 2, 3, 4, 7, 6, 5},
                                                   {15, 15, 15, 15, 15, 15, 15}};
  std::set<std::pair<uint32_t, uint32_t>> seen;
  for (const auto& path : paths) {
    const Location loc = PackLocation(3, path.data(), static_cast<int>(path.size()));
    EXPECT_TRUE(seen.insert({loc.a, loc.b}).second) << PortPathText(path);
    EXPECT_EQ(loc.a & 0xFF, 3u) << "the bus stays in the low byte";
  }
  // Up to four levels the pair is the bus and the ports, one byte each.
  const uint8_t four[] = {1, 2, 3, 4};
  const Location loc = PackLocation(3, four, 4);
  EXPECT_EQ(loc.a, 3u);
  EXPECT_EQ(loc.b, 0x01020304u);
  EXPECT_EQ(PortPathText({1, 2, 3, 4}), "1.2.3.4");
  EXPECT_EQ(PortPathText({}), "root");
}

TEST(UsbRules, TransferResultsMapToTheLibrarysStatus) {
  struct Case {
    int rc;
    uint32_t expected;
    p::Status status;
  };
  const Case cases[] = {
      {64, 64, p::kOk},
      {0, 0, p::kOk},
      {63, 64, p::kIoError},                            // a short transfer is a failed one
      {LIBUSB_ERROR_INVALID_PARAM, 8192, p::kIoError},  // usbfs refused its length
      {LIBUSB_ERROR_PIPE, 8, p::kRefused},
      {LIBUSB_ERROR_NO_DEVICE, 8, p::kNoDevice},
      {LIBUSB_ERROR_TIMEOUT, 8, p::kTimeout},
      {LIBUSB_ERROR_IO, 8, p::kIoError},
      {LIBUSB_ERROR_OVERFLOW, 8, p::kIoError},
  };
  for (const Case& c : cases) EXPECT_EQ(TransferStatus(c.rc, c.expected), c.status) << c.rc;
}

TEST(UsbRules, OnlyTheHubLeavingTellsWhetherAFailedResetHappened) {
  for (int rc : std::vector<int>{0, LIBUSB_ERROR_IO, LIBUSB_ERROR_PIPE, LIBUSB_ERROR_TIMEOUT,
                                 LIBUSB_ERROR_NO_DEVICE, LIBUSB_ERROR_OVERFLOW})
    EXPECT_TRUE(ResetMayHaveHappened(rc)) << rc;
  // Never sent: the reset cannot have reached the hub.
  for (int rc :
       std::vector<int>{LIBUSB_ERROR_INVALID_PARAM, LIBUSB_ERROR_ACCESS, LIBUSB_ERROR_NO_MEM,
                        LIBUSB_ERROR_NOT_SUPPORTED, LIBUSB_ERROR_BUSY})
    EXPECT_FALSE(ResetMayHaveHappened(rc)) << rc;
}

// The `peer` link of a port names the partner port; its name alone gives the port path of what
// is plugged into it.
TEST(UsbRules, PortNamesGiveThePortPathBehindThem) {
  struct Case {
    const char* name;
    bool ok;
    PortPath path;
  };
  const Case cases[] = {
      {"usb1-port3", true, {1, {3}}},
      {"2-1-port4", true, {2, {1, 4}}},
      {"1-2.4.1-port12", true, {1, {2, 4, 1, 12}}},
      {"1-1.1.1.1.1.1-port2", true, {1, {1, 1, 1, 1, 1, 1, 2}}},
      {"1-1.1.1.1.1.1.1-port2", false, {}},  // eight levels: no such path
      {"usb1-port0", false, {}},
      {"usb1-port256", false, {}},
      {"2-1:1.0", false, {}},
      {"2-1-port", false, {}},
      {"usb-port1", false, {}},
      {"1-2.x-port1", false, {}},
      {"", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PortPath path;
    EXPECT_EQ(ParsePortName(c.name, &path), c.ok);
    if (c.ok) {
      EXPECT_EQ(path.bus, c.path.bus);
      EXPECT_EQ(path.ports, c.path.ports);
    }
  }
  EXPECT_EQ(KernelName(PortPath{2, {}}), "usb2");
  EXPECT_EQ(KernelName(PortPath{1, {2, 4}}), "1-2.4");
}

// Root and every user must meet in one lock folder, whichever of them can write where.
TEST(UsbRules, RootAndUsersChooseTheSameLockFolder) {
  struct Case {
    const char* chosen;
    bool package_folder;
    bool run_lock_open_to_all;
    const char* folder;
  };
  const Case cases[] = {
      {"/srv/locks", true, true, "/srv/locks"},
      {nullptr, true, false, "/run/lock/ambrevo"},
      {"", true, true, "/run/lock/ambrevo"},
      {nullptr, false, true, "/run/lock"},
      // /run/lock writable by root alone: not there, or root and users would split.
      {nullptr, false, false, "/tmp"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    LockFolderProbe probe;
    probe.is_folder = [&](const char* path) {
      return c.package_folder && std::string(path) == kPackageLockFolder;
    };
    probe.everyone_writes = [&](const char* path) {
      return c.run_lock_open_to_all && std::string(path) == "/run/lock";
    };
    EXPECT_EQ(ChooseLockFolder(c.chosen, probe), c.folder);
  }
}

// udevd that has stopped leaves its control socket behind: only one that still listens counts
// as running, so that a hub back from its reset is not waited for through udev events that
// never come.
TEST(UsbSysfs, OnlyAListeningControlSocketCountsAsUdevRunning) {
  testing_support::TempFolder folder;
  const std::string path = folder / "control";
  const int listener = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(path.size(), sizeof address.sun_path);
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  EXPECT_TRUE(Sysfs::AnswersOn(path));
  close(listener);
  ASSERT_TRUE(folder.Exists("control")) << "the socket file stays behind";
  EXPECT_FALSE(Sysfs::AnswersOn(path));
  EXPECT_FALSE(Sysfs::AnswersOn(folder / "missing"));
}

}  // namespace
}  // namespace qshub::usb
