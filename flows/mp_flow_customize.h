// The top of the flow chain; nothing is customised in this product.
#pragma once

#include "flows/mp_flow3.h"

class CMpFlow4 : public CMpFlow3 {};

class CMpFlow_Customize : public CMpFlow4 {};
