// The shared object's own translation unit. The library's code is linked in whole from
// qshub_core; this file only makes the header's declarations part of the object's interface
// check, so that a signature drifting from qshublib.h fails the build here.
#include "qshublib/qshublib.h"

static_assert(sizeof(QsHubHandle) == 4, "a hub handle is a 32-bit value");
static_assert(sizeof(QsHubProgressRecord) == 16, "the progress record holds four 32-bit fields");
