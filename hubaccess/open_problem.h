// Why a hub that is present could not be opened, as the hub library tells it, and the line the
// program prints for it: a hub without permission or held by another process is not a missing
// hub, and the user is told which hub it is and what to do.
#pragma once

#include <cstdint>
#include <string>

#include "platform/device_access.h"

// Kinds the library reports (QSHUB_OPEN_* of its header).
enum : uint32_t {
  kOpenNoHub = 0,
  kOpenNoPermission = 1,
  kOpenBusy = 2,
  kOpenFailed = 3,
};

// The udev rule that gives users access to the maker's hubs, as the package installs it.
extern const char* const kHubUdevRulePath;

// One line (ending with CR LF) for a hub that could not be opened; empty for kOpenNoHub.
// `hub` names it as the library does ("bus 1, port 2.3 (/dev/bus/usb/001/005)").
std::string OpenProblemLine(uint32_t kind, const std::string& hub, uint32_t holder);

// What to do about a refused open, from what the hub's device node shows and the udev rule
// found installed ("" when none is): join the node's group when a rule gave it one, replug or
// create the group when the rule is there but did not act, else install the rule.
std::string PermissionAdvice(const platform::NodeAccess& node, const std::string& installedRule);
