#include "app/dialog_module_run.h"

#include "platform/console.h"
#include "platform/library.h"
#include "ui/dialog_module.h"
#include "ui/run_dialog.h"

DialogModuleRun RunDialogModule(const std::string& folder) {
  const std::string path = folder + kDialogModuleName;
  // Kept mapped after the run: Qt registers exit handlers of its own, which
  // must still find their code when the process ends.
  platform::SharedLibrary module;
  std::string why;
  if (!module.Open(path, true)) {
    why = module.LastError();
  } else if (module.Symbol(kDialogEntryName) == nullptr) {
    why = path + ": it has no " + kDialogEntryName;
  }
  if (!why.empty()) {
    platform::WriteStderr("ambrevo: cannot load the firmware-update dialog (" + why +
                          "); take AmbrevoDialog.so from the same build or package as ambrevo "
                          "and put it beside the program; console commands (see -h) work "
                          "without it\n");
    return DialogModuleRun::kNoModule;
  }
  const auto entry = reinterpret_cast<DialogEntry>(module.Symbol(kDialogEntryName));
  return entry() == static_cast<int>(DialogRun::kNoDisplay) ? DialogModuleRun::kNoDisplay
                                                            : DialogModuleRun::kRan;
}
