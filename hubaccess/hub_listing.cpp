/*
 * Walks the hub library's enumeration and turns what it finds into entries that can be printed as
 * lines. ListHubs opens one hub at a time, has ReadOpenHub copy its facts and closes it before the
 * next open; a hub that refuses to open still gets an entry with the reason. Partner speeds need
 * the complete list, so they are filled in last.
 */
#include "hubaccess/hub_listing.h"

#include <cstdio>

#include "hubaccess/hub_facts.h"
#include "hubaccess/hub_lib_external_use.h"
#include "hubaccess/open_problem.h"
#include "hubaccess/vek_fun.h"

namespace {

// The searches of the device object give up at the same index.
constexpr uint32_t kListLimit = 30;

ListedHub ReadOpenHub(CHubLibExternalUse& lib, QsHubHandle h) {
  ListedHub hub;
  lib.QsHub_Speed(h, &hub.speed);
  lib.QsHub_VIDPID(h, &hub.vid, &hub.pid);
  uint32_t a = 0, b = 0;
  // Without a location the hub is still listed, but the pairing in ListHubs passes over it.
  if (lib.QsHub_GetLocation(h, &a, &b) == 0) hub.location = FormatHubLocation(a, b);
  uint8_t block[kHubStatusSize] = {};
  if (lib.QsHub_Status(h, block, kHubStatusSize) == 0) {
    const HubStatus status = DecodeHubStatus(block);
    hub.firmware = RunningFirmwareText(status);
    hub.serial = status.serial;
  }
  return hub;
}

}  // namespace

std::vector<ListedHub> ListHubs(CHubLibExternalUse& lib) {
  std::vector<ListedHub> hubs;
  for (uint32_t index = 0; index < kListLimit; ++index) {
    // The loop's own index goes in by address, so the search resumes one past whatever value the
    // library leaves there.
    const QsHubHandle h = lib.QsHub_Open(&index);
    if (h != 0) {
      hubs.push_back(ReadOpenHub(lib, h));
      lib.QsHub_Close(h);
      continue;
    }
    ListedHub hub;
    // No handle and no problem to tell ends the list; a refused hub is kept and the search goes
    // on.
    if (!lib.QsHub_GetOpenProblem(&hub.openProblem, &hub.problemHub, &hub.holder) ||
        hub.openProblem == kOpenNoHub) {
      break;
    }
    hubs.push_back(hub);
  }
  // Both halves of a USB 3 hub sit at one location (its USB 2 side's).
  for (ListedHub& hub : hubs) {
    for (const ListedHub& other : hubs) {
      // With a super and a high entry at 1-2, each gets the other's speed; entries of equal speed
      // do not pair.
      if (&other != &hub && !hub.location.empty() && other.location == hub.location &&
          other.speed != hub.speed) {
        hub.partnerSpeed = other.speed;
      }
    }
  }
  return hubs;
}

std::string SpeedName(uint32_t speed) {
  switch (speed) {
    case kSpeedSuper:
      return "super";
    case kSpeedHigh:
      return "high";
    case kSpeedFull:
      return "full";
    default:
      return "-";
  }
}

std::string HubStateText(const ListedHub& hub) {
  switch (hub.openProblem) {
    case kOpenNoHub:
      return "free";
    case kOpenBusy:
      return hub.holder != 0 ? "held by process " + std::to_string(hub.holder)
                             : "held by another process";
    case kOpenNoPermission:
      return "no permission";
    default:
      return "cannot be opened";
  }
}

std::string ListLine(const ListedHub& hub) {
  auto orDash = [](const std::string& text) { return text.empty() ? std::string("-") : text; };
  char id[16] = "-";
  // An unopened hub keeps the dash, since its zero ids would print as 0000:0000.
  if (hub.openProblem == kOpenNoHub) std::snprintf(id, sizeof id, "%04x:%04x", hub.vid, hub.pid);
  std::string state = HubStateText(hub);
  if (hub.openProblem != kOpenNoHub && !hub.problemHub.empty())
    state += " (" + hub.problemHub + ")";
  return orDash(hub.location) + "\t" + SpeedName(hub.speed) + "\t" + SpeedName(hub.partnerSpeed) +
         "\t" + id + "\t" + orDash(hub.firmware) + "\t" + orDash(hub.serial) + "\t" + state + "\n";
}
