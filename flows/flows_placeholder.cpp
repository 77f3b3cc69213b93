#include "flows/mp_flow.h"
