// Finding, opening, resetting and re-finding the maker's hubs through the
// library binding.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "hubaccess/hub_facts.h"
#include "hubaccess/hub_lib_external_use.h"
#include "hubaccess/reporter.h"

// Status holder of the hub search: the status block is read afresh each time,
// so it holds nothing; kept as a base of the device object.
class CStatusInfo {};

// Reset kinds of ResetAndReopen.
enum : uint32_t {
  kResetSoftware = 0,
  kResetFirmwareToRom = 0x21,
  kResetCodeAfterFlash = 0x22,
  kResetCodeAfterEfuse = 0x23,
};

// Speed codes of QsHub_Speed.
enum : uint32_t { kSpeedFull = 1, kSpeedHigh = 2, kSpeedSuper = 3 };

class CVekFun : public CHubLibExternalUse, public CStatusInfo {
 public:
  // Number of hubs for the one-hub rule; 1 without enumerating when any
  // hub id is configured.
  uint8_t CountHubs();
  // Number of hubs the searches would accept under the configured ids,
  // SuperSpeed hubs first and high-speed ones only when none matches;
  // without configured ids the same as CountHubs.
  uint8_t CountMatchingHubs();
  // The hubs the last CountMatchingHubs met but could not open (held by
  // another process, closed to this user), a line for each, which the count
  // leaves out.
  const std::vector<std::string>& UnopenableHubs() const { return m_unopenableHubs; }
  int OpenSuperSpeedHub();
  int OpenHighSpeedHub();
  // Same searches from the caller's index, which they advance.
  int FindSuperSpeedHub(uint32_t& index);
  int FindHighSpeedHub(uint32_t& index);
  // FindSuperSpeedHub, and when it fails FindHighSpeedHub from the same
  // start: the SuperSpeed search walks past high-speed hubs.
  int FindNextHub(uint32_t& index);
  // SuperSpeed first, then high speed; 1 when a hub is open.
  int OpenAnyHub();
  int CloseHub();
  int EnterRomCodeMode();
  int IsRomCodeMode();
  int ResetAndReopen(uint32_t kind);
  int OpenHubForUpdate();

  // One-hub rule: true (after reporting 41513) when the bus is USB, two or
  // more hubs are attached and the searches are not pinned to one location.
  bool ViolatesOneHubRule();

  // Pins the searches to the hub at location (a, b): they open no other hub.
  // Each hub thread of a gang update pins its own device object, so that its
  // search (after a reset, say) never opens, switches off or spends the faults
  // of a hub that another thread is updating; a hub that comes back elsewhere
  // is then simply not found.
  void PinLocation(uint32_t a, uint32_t b);
  // Whether the searches may open the hub at (a, b): any place, or the pinned one.
  bool AcceptsPlace(uint32_t a, uint32_t b) const {
    return !m_bPinned || (a == m_nPinA && b == m_nPinB);
  }

  // The open hub's status block; false when it cannot be read, and *status
  // then holds what a block of zeros says.
  bool ReadHubStatus(HubStatus* status);

  // Where this object's reports go (reporter.h): the process's, unless the
  // object serves a hub of a gang update, whose thread gives it the hub's row.
  // Set before the object is used; it outlives the object's operations.
  void SetReporter(Reporter& reporter) { m_reporter = &reporter; }
  Reporter& reporter() const { return *m_reporter; }

  // The reports of every operation of the device object, by the names the
  // operations always used.
  void NotifyAll(uint32_t message, uintptr_t wParam, intptr_t lParam) {
    m_reporter->Notify(message, wParam, lParam);
  }
  void ReportError(uint32_t id) { m_reporter->ReportError(id); }
  void ReportFatal(uint32_t id) { m_reporter->ReportFatal(id); }
  void ReportSuccess(uint32_t id) { m_reporter->ReportSuccess(id); }
  void ReportProgress(uint32_t percent) { m_reporter->ReportProgress(percent); }
  void ReportStep(HubStep step) { m_reporter->ReportStep(step); }
  void ReportText(const std::string& text, intptr_t kind = kTextLine) {
    m_reporter->ReportText(text, kind);
  }
  bool IsStopRequested() { return m_reporter->IsStopRequested(); }

  // Set when the hub was found in ROM code without a reset.
  int m_bRomCodeReady = 0;

  // The enumeration (QsHub_GetEnumeration) of the hub the searches opened last, kept after it
  // is closed: what a station's slot compares its socket with to tell a board that stayed from
  // one put in since. 0 when the library cannot tell.
  uint32_t LastEnumeration() const { return m_nEnumeration; }

 private:
  struct HubIds {
    uint16_t vid = 0;
    uint16_t ssPid = 0;
    uint16_t hsPid = 0;
    bool Any() const { return vid != 0 || ssPid != 0 || hsPid != 0; }
  };
  static HubIds ReadConfiguredIds();
  // The acceptance rule of the searches, which the matching count shares.
  static bool AcceptsHub(const HubIds& ids, bool superSpeed, uint32_t speed, uint16_t vid,
                         uint16_t pid);
  // Hubs of the speed the searches would accept under `ids`; the one-argument
  // form goes by speed alone.
  uint8_t CountHubsOfSpeed(bool superSpeed, const HubIds& ids);
  // The next hub the searches look at, from `index` on (which moves to it
  // when pinned): any hub, or only the pinned one.
  QsHubHandle OpenCandidate(uint32_t& index);
  // Shared body of the four searches.
  int SearchBySpeed(uint32_t& index, bool superSpeed, uint32_t limit);
  uint8_t CountHubsOfSpeed(bool superSpeed);
  uint32_t m_nEnumeration = 0;
  // After an open that failed: true when the library says a hub is there but cannot be had
  // (no permission, held by another process). Such a hub is named once on the console, so that
  // it neither looks like a missing hub nor hides the hubs after it.
  bool StepOverUnopenableHub();
  Reporter* m_reporter = &ProcessReporter();
  std::set<std::string> m_reportedHubs;
  std::vector<std::string> m_unopenableHubs;
  bool m_bPinned = false;
  uint32_t m_nPinA = 0;
  uint32_t m_nPinB = 0;
};
