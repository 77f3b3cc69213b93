#include "ui/dialog_module.h"

#include "ui/run_dialog.h"

extern "C" __attribute__((visibility("default"))) int AmbrevoRunDialog() {
  return static_cast<int>(RunPatchPackageDialog());
}
