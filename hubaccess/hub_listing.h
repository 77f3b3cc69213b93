// Every hub the library sees, as the console's list shows it: where it sits,
// what it is and runs, and whether this process could have it. Listing opens
// each hub only to read it (no vendor request that changes anything) and
// closes it again.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class CHubLibExternalUse;

struct ListedHub {
  std::string location;  // "bus-port.port..."; empty when the hub could not be opened
  uint32_t speed = 0;    // kSpeedFull, kSpeedHigh, kSpeedSuper; 0 when unknown
  // The speed of the other half of a USB 3 hub at the same location, 0 when
  // the list holds none.
  uint32_t partnerSpeed = 0;
  uint16_t vid = 0;
  uint16_t pid = 0;
  std::string firmware;  // "%04X", "ROM code", or empty when unknown
  std::string serial;    // twelve lower-case hexadecimal digits, or empty
  // The open problem kind (open_problem.h), kOpenNoHub for a hub listed in full.
  uint32_t openProblem = 0;
  std::string problemHub;  // the library's name for a hub it could not open
  uint32_t holder = 0;     // the process that holds a busy hub, 0 when unknown
};

// The hubs in the library's enumeration order, through a bound library.
std::vector<ListedHub> ListHubs(CHubLibExternalUse& lib);

// "super", "high", "full", or "-".
std::string SpeedName(uint32_t speed);
// "free", "held by process N", "held by another process", "no permission",
// "cannot be opened".
std::string HubStateText(const ListedHub& hub);
// One tab-separated line: location, speed, partner speed, vid:pid, firmware,
// serial, state; "-" for what is unknown.
std::string ListLine(const ListedHub& hub);
