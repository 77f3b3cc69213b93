// Installs an IC profile, given as INI text, as the process's profile for the
// life of the object, and restores the previous one afterwards.
#pragma once

#include <string>
#include <vector>

#include "config/ic_type_ini.h"

namespace testing_support {

class ProfileScope {
 public:
  // `fileFound` says whether a profile file was found in the program folder
  // (it decides whether "PreOffset" applies to tag positions).
  explicit ProfileScope(const std::string& iniText, const std::string& icName = "VEK8640",
                        bool fileFound = true)
      : previous_(g_pIcTypeIni), previousIcName_(g_strIcName), profile_("/nonexistent/") {
    profile_.LoadFromBytes(iniText);
    if (fileFound) {
      profile_.iniFiles = {"chip.ini"};
      profile_.profileName = "chip.ini";
    }
    g_pIcTypeIni = &profile_;
    g_strIcName = icName;
  }
  ~ProfileScope() {
    g_pIcTypeIni = previous_;
    g_strIcName = previousIcName_;
  }
  ProfileScope(const ProfileScope&) = delete;
  ProfileScope& operator=(const ProfileScope&) = delete;

  CIcTypeIni& profile() { return profile_; }

 private:
  CIcTypeIni* previous_;
  std::string previousIcName_;
  CIcTypeIni profile_;
};

}  // namespace testing_support
