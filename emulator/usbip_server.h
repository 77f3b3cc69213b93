// Serves the hubs of an emulated bench to the running kernel as USB/IP devices of vhci_hcd, so
// that the kernel's usbcore, hub driver, usbfs, sysfs and udev stand between the library and the
// bench's hub model: the device side of a USB/IP link, over socket pairs within this machine.
//
// The server follows the bench as a hub's cable would: a hub that resets or is unplugged on the
// bench leaves the bus (its port is detached) right after the status stage of the request that
// reset it, and comes back once the bench has it back, attached anew, so the kernel enumerates it
// at a new address. A SuperSpeed hub is served as its two halves on the same root-port number of
// vhci's high-speed and SuperSpeed root hubs, which gives their ports `peer` links.
//
// A hub alone on its vhci root hub offers remote wakeup, so Linux suspends it when idle as it
// does a real hub. Hubs that share a root hub offer none and stay awake: vhci resumes one port
// of a root hub at a time, and a hub resumed beside another would be lost (usbip_server.cpp).
//
// Needs root and the vhci-hcd module. One thread serves every device; all calls are thread-safe.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qshub::emu {

class BenchBus;

class UsbipServer {
 public:
  explicit UsbipServer(std::string bench_dir,
                       std::string vhci = "/sys/devices/platform/vhci_hcd.0");
  ~UsbipServer();
  UsbipServer(const UsbipServer&) = delete;
  UsbipServer& operator=(const UsbipServer&) = delete;

  // Serves bench hub `hub` as a high-speed device at vhci root port `port` (from 0).
  void ServeUsb2(int hub, int port);
  struct Usb3Hub {
    int port = 0;              // the root-port number of both halves
    uint16_t usb2_pid = 0;     // the USB 2 half's product id; 0: the bench hub's own
    bool super_in_rom = true;  // false: ROM code enumerates on USB 2 only
    int super_later_ms = 0;    // the SuperSpeed half comes this long after the USB 2 half
  };
  void ServeUsb3(int hub, const Usb3Hub& halves);
  // With `stay`, a hub that resets stays attached at its address, as a hub that restarts
  // without leaving the bus.
  void StayAfterReset(int hub, bool stay);

  // Appends what happens on the links to `path`: attaches with the socket numbers, detaches
  // with vhci's port table before and after, broken links, unlinks, and the kernel's own
  // control requests, each stamped as the kernel's log is; `heading` first. Call before Start().
  void TraceTo(const std::string& path, const std::string& heading = "");

  // Starts serving; false with a reason when vhci_hcd is missing.
  bool Start(std::string* error);
  // Detaches every device and stops.
  void Stop();

  // How often bench hub `hub` has been attached so far (each attach is an enumeration).
  int Attaches(int hub) const;
  // Problems met while serving (a failed attach, a broken link), one line each; cleared on read.
  std::string TakeProblems();

  struct Served;  // one device on one root port (usbip_server.cpp)

 private:
  void Loop();
  void Sync();
  void Attach(Served& s);
  void Detach(Served& s);
  bool SharesRootHub(const Served& s) const;
  bool Serve(Served& s);
  void Problem(const std::string& line);
  void Trace(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void TraceVhciPorts(const char* when);

  std::string bench_dir_;
  std::unique_ptr<BenchBus> bus_;  // used by the serving thread only
  std::string vhci_;
  std::vector<int> hs_ports_, ss_ports_;  // vhci's global port numbers per root hub
  mutable std::mutex mutex_;
  std::vector<std::unique_ptr<Served>> served_;
  std::string problems_;
  FILE* trace_ = nullptr;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace qshub::emu
