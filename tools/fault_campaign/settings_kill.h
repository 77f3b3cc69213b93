// Kills a process while it saves the settings file, with SIGKILL at a moment it cannot
// choose, and checks that the file still holds every line.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/fault_campaign/campaign.h"

namespace campaign {

// Runs `count` kills in `workDir`/settings. Adds to the row and to `violations`; false with a
// reason when the kills could not be run at all.
bool RunSettingsKills(uint32_t count, uint64_t seed, const std::string& workDir, Row* row,
                      std::vector<std::string>* violations, std::string* error);

}  // namespace campaign
