// The vendor-information accessors of the IC profile as free functions on
// g_pIcTypeIni, for callers that may run without a profile object: they give
// the defaults of "Vendor Info M1" when there is none. With a profile they are
// the CUserIni methods of the same names.
#pragma once

#include <cstdint>
#include <string>

#include "config/ic_type_ini.h"

int32_t GetPreOffset();
bool GetFlashCodeSize(int32_t* size);
bool GetFlashBlockSize(int32_t* size);
bool GetHubSetting(int32_t* value);
bool GetHubResetPatch(int32_t* value);
bool GetHubEraseTimeOut(int32_t* value);
bool IsCheckSumEnabled();
int32_t GetHubCount();
int32_t IsLevelHub();
std::string GetHubLevelName(int32_t level);
