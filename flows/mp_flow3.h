// Scaler update over the hub's I2C bridge.
#pragma once

#include "flows/mp_flow2.h"
#include "flows/scalar_params.h"

class CMpFlow3 : public CMpFlow2 {};
