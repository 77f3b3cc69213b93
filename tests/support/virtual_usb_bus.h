// A virtual USB bus for the libusb transport: the hubs of an emulated bench served as USB devices
// through umockdev. Each hub gets a testbed device with the sysfs attributes libusb reads
// (busnum, devnum, speed, descriptors) below a root hub and any hubs of its port path, and a
// device node /dev/bus/usb/BBB/DDD whose usbfs ioctls (capabilities, URB submit, reap and
// discard) are answered from the bench's hub model. The bus follows the bench: a hub that
// resets leaves (remove event) once the host has reaped the reset's URB, as a hub leaves after
// the status stage, and comes back at a new address (add event) once the bench has it back; a
// hub unplugged on the bench leaves.
//
// A SuperSpeed hub can be served as the two devices it is on real hardware: a SuperSpeed half
// and a USB 2 half on two buses, each with the sysfs `port` link of its device and the `peer`
// links between the two ports, optionally with ROM code that enumerates on USB 2 only and a
// SuperSpeed half that comes back later than the USB 2 half.
//
// Programs see the bus when they run under umockdev-wrapper with EnvironmentEntry(); a test
// process that itself runs under umockdev-wrapper sees it directly.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct _UMockdevTestbed;

namespace qshub::emu {
class BenchBus;
struct HubInfo;
}  // namespace qshub::emu

namespace testing_support {

class VirtualUsbBus {
 public:
  // Serves nothing until Attach(); `bench_dir` holds an emulated bench.
  explicit VirtualUsbBus(const std::string& bench_dir);
  ~VirtualUsbBus();
  VirtualUsbBus(const VirtualUsbBus&) = delete;
  VirtualUsbBus& operator=(const VirtualUsbBus&) = delete;

  // Serves bench hub `hub` at the port path `ports` of bus `bus` (up to seven levels).
  void Attach(int hub, uint8_t bus, const std::vector<uint8_t>& ports);

  // The two halves of a SuperSpeed hub. Both answer from the one bench hub.
  struct Usb3Hub {
    uint8_t super_bus = 2;
    std::vector<uint8_t> super_ports{1};
    uint8_t usb2_bus = 1;
    std::vector<uint8_t> usb2_ports{1};
    uint16_t usb2_pid = 0;     // the USB 2 half's product id; 0: the bench hub's own
    bool peers = true;         // false: the ports are not linked (no partner to find)
    bool super_in_rom = true;  // false: ROM code enumerates on USB 2 only
    int super_later_ms = 0;    // the SuperSpeed half enumerates this long after the USB 2 half
  };
  // Serves bench hub `hub` as both halves; the SuperSpeed half is served first.
  void AttachUsb3(int hub, const Usb3Hub& halves);
  // Another device that the bus simply lists (no transfers), e.g. a non-hub of the same maker.
  void AddPlainDevice(uint8_t bus, const std::vector<uint8_t>& ports, uint16_t vid, uint16_t pid,
                      uint8_t device_class);
  // The hub's device node refuses this user from now on, as without the udev rule. False when
  // the machine cannot make a node that refuses (it then stays open).
  bool DenyAccess(int hub);
  // The hub's device node fails every open from now on as usbfs fails it for a device it is
  // letting go of, while sysfs still shows the device (until the bench unplugs it, say).
  void RefuseOpenAsLeaving(int hub);
  // Reset requests that the bench accepts end with this URB status instead of success, as when
  // a hub restarts during the status stage (e.g. -EPROTO); 0 restores success.
  void SetResetStatus(int status);
  // The hub leaves the bus while the `n`th transfer from now (counting from 1) is under way:
  // the transfer ends with the device gone.
  void UnplugDuringTransfer(int hub, int n);
  // The `n`th transfer from now ends with URB status `status` (e.g. -EPROTO) without reaching
  // the hub, as a glitch on the wire would.
  void FailTransfer(int hub, int n, int status);

  // With `stay`, a hub that resets stays on the bus at its address: no remove and add event, as
  // a hub that restarts without re-enumerating.
  void StayAfterReset(int hub, bool stay);
  // How the old device of a hub slow to restart answers while it lingers after a reset,
  // besides its descriptors.
  enum class Lingering {
    kAsBefore,  // not restarted yet: its status from before the reset, vendor commands switch
    kSilent,    // no vendor request
  };
  // After each reset the hub's device stays listed at its address for `ms` from the reset
  // request on, lingering as `how` says, and only then leaves and comes back at a new
  // address; 0 ms ends it.
  void LingerAfterReset(int hub, int ms, Lingering how);
  // With `silent`, device events no longer reach the programs, as in a container without udev:
  // sysfs and the device nodes follow the bench, libusb's device list does not.
  void SilenceEvents(bool silent);
  // The hub's URBs complete `ms` after their submission, unless discarded before.
  void DelayCompletion(int hub, int ms);
  // URBs discarded while still under way.
  int Discarded() const { return discarded_.load(); }

  // Waits (bounded) until the served devices match the bench.
  void Settle();
  // The hub's device address now, 0 while it is off the bus; of a SuperSpeed hub's halves, the
  // SuperSpeed one.
  uint8_t AddressOf(int hub);
  // The longest data stage of any control transfer seen, and the number of reset requests.
  uint32_t LongestTransfer() const { return longest_.load(); }
  int ResetRequests() const { return resets_.load(); }

  const std::string& dir() const { return dir_; }
  std::string EnvironmentEntry() const { return "UMOCKDEV_DIR=" + dir_; }

  struct Served;  // one device as the bus shows it (virtual_usb_bus.cpp)

 private:
  void Follow();
  Served& Add(int hub, uint8_t bus, const std::vector<uint8_t>& ports);
  // Makes the port device of `ports` in the folder of its hub; its sysfs path.
  std::string EnsurePort(uint8_t bus, const std::vector<uint8_t>& ports);
  void SyncOnce();
  void Show(Served& s, const qshub::emu::HubInfo& info);
  void Hide(Served& s);
  // Adds the root hub and the hubs on the way to `ports` when missing; the sysfs path of the
  // last of them.
  std::string EnsureParents(uint8_t bus, const std::vector<uint8_t>& ports);
  void AddListed(const std::string& path, const std::string& name, uint8_t bus, uint8_t address,
                 uint16_t vid, uint16_t pid, uint8_t device_class);

  _UMockdevTestbed* bed_;
  std::string dir_;
  std::unique_ptr<qshub::emu::BenchBus> bench_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<Served>> served_;  // never shrinks: ioctl handlers point into it
  std::vector<std::string> plain_devices_;       // root hubs and hubs on the way
  uint8_t next_address_[256] = {};
  std::atomic<uint32_t> longest_{0};
  std::atomic<int> resets_{0};
  std::atomic<int> reset_status_{0};
  std::atomic<int> discarded_{0};
  std::atomic<bool> silent_{false};
  std::atomic<bool> stop_{false};
  std::atomic<int> syncs_{0};
  std::thread follower_;

  friend void HandleUsbfs(VirtualUsbBus& bus, Served& s, uint8_t address, void* client);
};

}  // namespace testing_support
