// The IC type profile: an INI file of the program folder that describes the
// chip the tool serves (medium, bus, IC name, hub IDs, timing and the vendor
// information layout). One profile is chosen at start-up among the folder's
// INI files and held in g_pIcTypeIni; the values decoded from it steer which
// device class is created.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "config/eestr_format.h"
#include "config/ini_file.h"

// Project types (storage medium) and bus types.
constexpr int32_t PROJECT_EFUSE = 0;
constexpr int32_t PROJECT_FLASH = 1;
constexpr int32_t PROJECT_EEPROM = 2;
constexpr int32_t PROJECT_SERIALFLASH = 3;
constexpr int32_t BUS_USB = 0;
constexpr int32_t BUS_PCIE = 1;

// Sections of the profile.
inline constexpr char kProfileConfigSection[] = "Ambrevo Config";
inline constexpr char kVendorInfoSection[] = "Vendor Info M1";

// Data mixin of the profile and the device object; holds nothing, kept so
// that both keep their bases.
class CDataInfo {};

// The profile object as the rest of the system reads it. The accessors read
// "Vendor Info M1" afresh on every call, so a missing profile, section or
// entry simply yields the defaults.
class CUserIni : public CIniFile, public CDataInfo, public CEestrFormat {
 public:
  CUserIni() = default;
  ~CUserIni() override = default;

  int32_t GetPreOffset() const;
  // Store a non-zero value in *size and return true; otherwise false with
  // *size untouched. "Flash BlockSize" defaults to 4096.
  bool GetFlashCodeSize(int32_t* size) const;
  bool GetFlashBlockSize(int32_t* size) const;
  // Stores the value when `value` is given; true exactly then.
  bool GetHubSetting(int32_t* value) const;
  // Store the value (when given); always true.
  bool GetHubResetPatch(int32_t* value) const;
  bool GetHubEraseTimeOut(int32_t* value) const;
  bool IsCheckSumEnabled() const;
  int32_t GetHubCount() const;
  // The "Level Hub" value as read, not reduced to 0 or 1.
  int32_t IsLevelHub() const;
  // "Hub Level<n>"; empty for n <= 0 without any lookup.
  std::string GetHubLevelName(int32_t level) const;
};

// CUserIni2 to CUserIni4 add nothing; they keep CIcTypeIni at the end of the
// profile chain.
class CUserIni2 : public CUserIni {
 public:
  ~CUserIni2() override = default;
};

class CUserIni3 : public CUserIni2 {
 public:
  ~CUserIni3() override = default;
};

class CUserIni4 : public CUserIni3 {
 public:
  ~CUserIni4() override = default;
};

class CIcTypeIni : public CUserIni4 {
 public:
  // Works on the folder of the running program.
  CIcTypeIni();
  // Works on `programFolder` (ending with '/') instead.
  explicit CIcTypeIni(std::string programFolder);
  ~CIcTypeIni() override;

  void SetProgramFolder(const std::string& programFolder) { programFolder_ = programFolder; }
  const std::string& ProgramFolder() const { return programFolder_; }

  // The loading steps, in this order: the profile name remembered in the
  // settings, the candidate files, the choice among them, the decoding.
  void LoadUserSetting();
  void ListIniFiles();
  void SelectIniFile();
  void Parse_ProjectType();
  // Records profileName as "Ini Name" in the settings (written at shutdown).
  void SaveUserSetting();

  std::string profileName;            // file name of the profile in use; empty if none
  std::vector<std::string> iniFiles;  // candidates, in folder-listing order
  // Keys compare byte for byte, unlike INI names: "flash" is not a medium.
  const std::map<std::string, int32_t> projectTypeNames;
  const std::map<std::string, int32_t> busTypeNames;

 private:
  std::string programFolder_;
};

extern CIcTypeIni* g_pIcTypeIni;
extern int32_t g_nProjectType;  // PROJECT_FLASH until a profile names another
extern int32_t g_nBusType;      // BUS_USB until a profile names another
extern int32_t g_nCustomizeSilence;
extern int32_t g_nCustomizeUI;
extern std::string g_strIcName;

// "Wait Time" of the profile in milliseconds; 5000 without one.
int32_t GetWaitTime();
