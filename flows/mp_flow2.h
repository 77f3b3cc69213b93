// Flash and EEPROM transfer flows.
#pragma once

#include "flows/mp_flow.h"

class CMpFlow2 : public CMpFlow {};
