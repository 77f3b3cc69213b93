#include "app/dialog_module_run.h"

#include <cstring>

#include "platform/console.h"
#include "platform/elf_section.h"
#include "platform/library.h"
#include "res/build_identity.h"

namespace {

// Why the module at `path` is not of this build; empty when it is. A file
// that is no shared object is left to the loader, which says why in its own
// words.
std::string OtherBuild(const std::string& path) {
  std::string identity;
  switch (platform::ReadElfSection(path, kDialogBuildSection, &identity)) {
    case platform::SectionRead::kNoObject:
      return std::string();
    case platform::SectionRead::kNoSection:
      return path + " carries no build identity: it comes from another build";
    case platform::SectionRead::kFound:
      break;
  }
  identity.resize(strnlen(identity.c_str(), identity.size()));
  if (identity == AMBREVO_BUILD_IDENTITY) return std::string();
  return path + " comes from build " + identity + ", the program from build " +
         AMBREVO_BUILD_IDENTITY;
}

DialogRun NoModule(const std::string& why) {
  platform::WriteStderr("ambrevo: cannot load the firmware-update dialog (" + why +
                        "); take AmbrevoDialog.so from the same build or package as ambrevo "
                        "and put it beside the program; console commands (see -h) work "
                        "without it\n");
  return DialogRun::kNoModule;
}

}  // namespace

DialogRun RunDialogModule(const std::string& folder) {
  const std::string path = folder + kDialogModuleName;
  // Before loading: the module's references to the core fit only the
  // program of its own build.
  const std::string otherBuild = OtherBuild(path);
  if (!otherBuild.empty()) return NoModule(otherBuild);
  // Kept mapped after the run: Qt registers exit handlers of its own, which
  // must still find their code when the process ends.
  platform::SharedLibrary module;
  if (!module.Open(path, true)) return NoModule(module.LastError());
  const auto entry = reinterpret_cast<DialogEntry>(module.Symbol(kDialogEntryName));
  if (entry == nullptr) return NoModule(path + ": it has no " + kDialogEntryName);
  const DialogCoreTable core{sizeof(DialogCoreTable), AMBREVO_BUILD_IDENTITY};
  const int run = entry(&core);
  if (run == static_cast<int>(DialogRun::kNoDisplay)) return DialogRun::kNoDisplay;
  if (run == static_cast<int>(DialogRun::kRan)) return DialogRun::kRan;
  return NoModule(path + " does not take this program's build " + AMBREVO_BUILD_IDENTITY);
}
