// The bench as the library's bench transport sees it: hubs to enumerate and open, and control
// transfers to send. Each call blocks only for the bench lock (bench_store.h).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "emulator/bench_store.h"
#include "emulator/capture_format.h"
#include "protocol/protocol.h"

namespace qshub::emu {

struct HubInfo {
  int number = -1;  // the N of "Hub N"
  uint32_t session = 0;
  uint16_t vid = 0;
  uint16_t pid = 0;
  uint32_t speed = 0;
  uint32_t location_a = 0;
  uint32_t location_b = 0;
};

// What a handle holds: the hub and the session it was opened in.
struct HubRef {
  int number = -1;
  uint32_t session = 0;
};

class BenchBus {
 public:
  explicit BenchBus(std::string dir);

  const std::string& dir() const { return store_.dir(); }

  // Hubs on the bus now, in enumeration order. kNoDevice with last_error() on a broken bench.
  protocol::Status Enumerate(std::vector<HubInfo>* hubs);
  // Opens the hub at an enumeration index; the call counts as the hub's Open operation.
  protocol::Status Open(uint32_t index, HubInfo* info);
  // Opens the first hub at location (a, b) whose enumeration index is `from` or later, chosen
  // and opened in one transaction, so that another hub leaving or coming back in the meantime
  // cannot shift it; *index receives its index. Only that hub's Open faults apply.
  protocol::Status OpenAt(uint32_t a, uint32_t b, uint32_t from, uint32_t* index, HubInfo* info);
  // A call that needs no transfer (Speed, VIDPID, GetLocation, Close): checks that the handle
  // is still alive and applies the operation's faults; `info` receives the identity.
  protocol::Status Query(const HubRef& ref, const char* op, HubInfo* info);
  // One control transfer; `data` holds the setup packet's wLength bytes.
  protocol::Status Transfer(const HubRef& ref, const uint8_t setup[8], uint8_t* data);

  // The reason for the last failure of this object's calls that was not the hub's own answer.
  std::string last_error() const { return store_.last_error(); }
  // Where a replaying hub departed from its capture in the last Transfer(), said once per
  // replay; empty otherwise.
  std::string TakeDeparture();

 private:
  // The capture a replaying hub answers from, read again only when its file changed.
  struct LoadedCapture {
    std::string stamp;  // size and modification time of the file it was read from
    std::shared_ptr<const Capture> capture;
  };
  std::shared_ptr<const Capture> ReplayCapture(const std::string& file, std::string* error);
  // The captured hub that bench hub `h` replays, or null with the reason kept as last error.
  const CapturedHub* ReplayedHub(BenchStore::Txn& t, BenchStore::Txn::Hub& h,
                                 std::shared_ptr<const Capture>* keep);
  protocol::Status Replay(BenchStore::Txn& t, BenchStore::Txn::Hub& h, const uint8_t setup[8],
                          uint8_t* data);

  BenchStore store_;
  std::map<std::string, LoadedCapture> captures_;  // used under the bench lock only
  std::mutex departure_mutex_;
  std::string departure_;
};

}  // namespace qshub::emu
