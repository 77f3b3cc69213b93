/*
 * Creates and releases the IC profile and the device together; InitProfile releases first, so it
 * can be called repeatedly.
 */
#include "app/profile_lifecycle.h"

#include "config/ic_type_ini.h"
#include "devices/device_selection.h"
#include "hubaccess/notify.h"

void ReleaseProfile() {
  ReleaseDevice();
  if (g_pIcTypeIni != nullptr) {
    g_pIcTypeIni->SaveUserSetting();
    delete g_pIcTypeIni;
    // Null makes a repeated release skip the profile.
    g_pIcTypeIni = nullptr;
  }
  ClearNotifySlots();
}

void InitProfile() {
  ReleaseProfile();
  if (g_pIcTypeIni == nullptr) {
    g_pIcTypeIni = new CIcTypeIni();
    g_pIcTypeIni->LoadUserSetting();
    g_pIcTypeIni->ListIniFiles();
    g_pIcTypeIni->SelectIniFile();
    g_pIcTypeIni->Parse_ProjectType();
  }
  CreateDevice();
}
