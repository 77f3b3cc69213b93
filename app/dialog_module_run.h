// Dialog mode from the program's side: loads the dialog module from the
// program folder and runs the dialog in it.
#pragma once

#include <string>

enum class DialogModuleRun {
  kRan,        // the dialog ran and has ended; the result code tells the outcome
  kNoDisplay,  // no display to show it on; a line on standard error said so
  kNoModule,   // the module is missing or cannot be loaded; a line said so
};

// Loads `folder` + AmbrevoDialog.so (the folder ends with '/') and runs the
// dialog. A module that is missing, cannot be loaded or lacks the entry point
// costs one line on standard error and runs nothing.
DialogModuleRun RunDialogModule(const std::string& folder);
