#include "ui/dialog_module.h"

#include <cstring>

#include "res/build_identity.h"
#include "ui/run_dialog.h"

// Read from the file before the module is loaded, so it must be there even
// though no code refers to it.
extern "C" __attribute__((section(".ambrevo_build"), used))
const char kAmbrevoDialogBuildIdentity[] = AMBREVO_BUILD_IDENTITY;

extern "C" __attribute__((visibility("default"))) int AmbrevoDialogEntry(
    const DialogCoreTable* core) {
  if (core == nullptr || core->tableSize < sizeof(DialogCoreTable) ||
      core->buildIdentity == nullptr ||
      std::strcmp(core->buildIdentity, kAmbrevoDialogBuildIdentity) != 0) {
    return static_cast<int>(DialogRun::kNoModule);
  }
  return static_cast<int>(RunPatchPackageDialog());
}
