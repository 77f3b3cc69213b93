#include "flows/mp_flow_customize.h"
