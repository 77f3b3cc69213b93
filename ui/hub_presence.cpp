#include "ui/hub_presence.h"

#include "config/ic_type_ini.h"
#include "devices/dev_flow.h"
#include "devices/device_selection.h"
#include "ui/device_change_watch.h"

namespace {

constexpr uint32_t kHubCountChecks = 101;
constexpr uint32_t kHubCountPollMs = 10;

}  // namespace

HubPresence::HubPresence(NotifyWindow* receiver, CHubLibExternalUse* binding)
    : m_watch(std::make_unique<DeviceChangeWatch>(receiver, binding)) {}

HubPresence::~HubPresence() = default;

void HubPresence::StopLibraryWatch() {
  m_watch->StopLibraryWatch();
}

bool HubPresence::WaitFor(int32_t expected, const std::function<void(uint32_t)>& keepPainting,
                          const std::function<bool()>& closing) {
  for (uint32_t check = 0; check < kHubCountChecks && !closing(); ++check) {
    // The hubs the profile's ids accept: the one-hub count answers 1 as soon
    // as an id is configured, which would never match a count of two or more.
    const bool counts = g_nBusType == BUS_USB && g_pDevice != nullptr;
    m_found = counts ? g_pDevice->CountMatchingHubs() : 0;
    m_unopenable = counts ? g_pDevice->UnopenableHubs() : std::vector<std::string>();
    if (m_found == expected) return true;
    keepPainting(kHubCountPollMs);
  }
  return false;
}
