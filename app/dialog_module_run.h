// Dialog mode from the program's side: loads the dialog module from the
// program folder and runs the dialog in it (ui/dialog_module.h).
#pragma once

#include <string>

#include "ui/dialog_module.h"

// Loads `folder` + AmbrevoDialog.so (the folder ends with '/') and runs the
// dialog. A module that is missing, cannot be loaded, lacks the entry or
// comes from another build costs one line on standard error and runs
// nothing (kNoModule); another build is told from the module's file, before
// it is loaded.
DialogRun RunDialogModule(const std::string& folder);
