// Dialog mode as the application object starts it. No Qt in this header: the
// layers above the dialog stay free of the toolkit.
#pragma once

#include "ui/dialog_module.h"

// True when a display (X11 or Wayland) or an explicit Qt platform is set, so
// that the toolkit can start instead of aborting.
bool DisplayAvailable();

// Starts the toolkit, shows the patch-package dialog modally with the dialog
// in notification slot 2 and Qt message boxes in force, and returns when it
// has ended. With the offscreen platform the run is unattended.
DialogRun RunPatchPackageDialog();
