// The top of the flow chain; nothing is customised in this product.
#pragma once

#include "flows/scaler_flow.h"

class CMpFlow4 : public CMpFlow3 {};

class CMpFlow_Customize : public CMpFlow4 {};
