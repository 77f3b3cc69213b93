// The hubs the dialog waits for: their count under the profile's ids, and the
// changes that make it count again (hubs plugged or unplugged, seen in the
// system's USB events and the hub library's change callback). Lives on the
// window's thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class CHubLibExternalUse;
class DeviceChangeWatch;
class NotifyWindow;

class HubPresence {
 public:
  // Each change posts one device-change message to `receiver`; the library
  // is watched through `binding` (may be null) while it stays loaded.
  HubPresence(NotifyWindow* receiver, CHubLibExternalUse* binding);
  ~HubPresence();
  HubPresence(const HubPresence&) = delete;
  HubPresence& operator=(const HubPresence&) = delete;

  // Ends the library's callbacks; must run before the library is unloaded.
  void StopLibraryWatch();

  // Counts the hubs until there are `expected`, about a second in all:
  // `keepPainting(ms)` between two counts, and none once `closing()` says so.
  // True when the count was met.
  bool WaitFor(int32_t expected, const std::function<void(uint32_t)>& keepPainting,
               const std::function<bool()>& closing);
  // What the last count found, and a line for each hub it met that cannot
  // be opened.
  int32_t found() const { return m_found; }
  const std::vector<std::string>& unopenable() const { return m_unopenable; }

 private:
  std::unique_ptr<DeviceChangeWatch> m_watch;
  int32_t m_found = 0;
  std::vector<std::string> m_unopenable;
};
