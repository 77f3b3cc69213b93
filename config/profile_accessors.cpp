/*
 * Reads the vendor entries of a profile through one set of helpers that take an INI object or
 * null. The CUserIni methods pass themselves and the free functions pass g_pIcTypeIni, so each
 * entry name and its default stands in one place and both forms agree. What a bool result means
 * differs between the readers, so look at the helper before relying on it.
 */
#include "config/profile_accessors.h"

#include <cstdio>

namespace {

// Every accessor reads afresh; with no profile object it reads nothing and
// gets the default, exactly as with a profile that lacks the entry.
int32_t VendorInt(const CIniFile* ini, const char* entry, int32_t defaultValue) {
  return ini != nullptr ? ini->GetInt(kVendorInfoSection, entry, defaultValue) : defaultValue;
}

int32_t PreOffsetOf(const CIniFile* ini) {
  return VendorInt(ini, "PreOffset", 0);
}

// The rule of the two flash sizes: 0 means "not given".
bool NonZeroInto(int32_t value, int32_t* out) {
  // On 0 the caller's variable is left untouched, so it must not be taken as read after false.
  if (value == 0 || out == nullptr) return false;
  *out = value;
  return true;
}

bool FlashCodeSizeOf(const CIniFile* ini, int32_t* size) {
  return NonZeroInto(VendorInt(ini, "Flash CodeSize", 0), size);
}

bool FlashBlockSizeOf(const CIniFile* ini, int32_t* size) {
  // Unlike the code size, a missing entry succeeds, with 4096; a stored 0 or an empty value gives
  // false.
  return NonZeroInto(VendorInt(ini, "Flash BlockSize", 4096), size);
}

bool HubSettingOf(const CIniFile* ini, int32_t* value) {
  // False means only a null pointer; a missing entry stores 0 and gives true.
  if (value == nullptr) return false;
  *value = VendorInt(ini, "HUB Setting", 0);
  return true;
}

// True even for a null pointer, so the result says nothing about whether the entry exists or was
// stored.
bool StoreAlways(int32_t read, int32_t* value) {
  if (value != nullptr) *value = read;
  return true;
}

bool HubResetPatchOf(const CIniFile* ini, int32_t* value) {
  return StoreAlways(VendorInt(ini, "HUB ResetPatch", 0), value);
}

bool HubEraseTimeOutOf(const CIniFile* ini, int32_t* value) {
  return StoreAlways(VendorInt(ini, "HUB EraseTimeOut", 5000), value);
}

bool CheckSumOf(const CIniFile* ini) {
  // Any nonzero number enables it, "2" and "-1" included.
  return VendorInt(ini, "HUB CheckSum", 0) != 0;
}

int32_t HubCountOf(const CIniFile* ini) {
  // A stored 0 or negative number is returned unchanged; the 1 is only for a missing entry.
  return VendorInt(ini, "HUB Count", 1);
}

int32_t LevelHubOf(const CIniFile* ini) {
  return ini != nullptr ? ini->GetFlag(kVendorInfoSection, "Level Hub", false) : 0;
}

std::string HubLevelNameOf(const CIniFile* ini, int32_t level) {
  // Levels count from 1: level 2 reads "Hub Level2". An empty result can mean a level below 1, no
  // profile, or a missing or empty entry.
  if (level <= 0 || ini == nullptr) return std::string();
  char entry[32];
  std::snprintf(entry, sizeof entry, "Hub Level%d", level);
  return ini->GetString(kVendorInfoSection, entry, "");
}

}  // namespace

int32_t CUserIni::GetPreOffset() const {
  return PreOffsetOf(this);
}
bool CUserIni::GetFlashCodeSize(int32_t* size) const {
  return FlashCodeSizeOf(this, size);
}
bool CUserIni::GetFlashBlockSize(int32_t* size) const {
  return FlashBlockSizeOf(this, size);
}
bool CUserIni::GetHubSetting(int32_t* value) const {
  return HubSettingOf(this, value);
}
bool CUserIni::GetHubResetPatch(int32_t* value) const {
  return HubResetPatchOf(this, value);
}
bool CUserIni::GetHubEraseTimeOut(int32_t* value) const {
  return HubEraseTimeOutOf(this, value);
}
bool CUserIni::IsCheckSumEnabled() const {
  return CheckSumOf(this);
}
int32_t CUserIni::GetHubCount() const {
  return HubCountOf(this);
}
int32_t CUserIni::IsLevelHub() const {
  return LevelHubOf(this);
}
std::string CUserIni::GetHubLevelName(int32_t level) const {
  return HubLevelNameOf(this, level);
}

int32_t GetPreOffset() {
  return PreOffsetOf(g_pIcTypeIni);
}
bool GetFlashCodeSize(int32_t* size) {
  return FlashCodeSizeOf(g_pIcTypeIni, size);
}
bool GetFlashBlockSize(int32_t* size) {
  return FlashBlockSizeOf(g_pIcTypeIni, size);
}
bool GetHubSetting(int32_t* value) {
  return HubSettingOf(g_pIcTypeIni, value);
}
bool GetHubResetPatch(int32_t* value) {
  return HubResetPatchOf(g_pIcTypeIni, value);
}
bool GetHubEraseTimeOut(int32_t* value) {
  return HubEraseTimeOutOf(g_pIcTypeIni, value);
}
bool IsCheckSumEnabled() {
  return CheckSumOf(g_pIcTypeIni);
}
int32_t GetHubCount() {
  return HubCountOf(g_pIcTypeIni);
}
int32_t IsLevelHub() {
  return LevelHubOf(g_pIcTypeIni);
}
std::string GetHubLevelName(int32_t level) {
  return HubLevelNameOf(g_pIcTypeIni, level);
}
