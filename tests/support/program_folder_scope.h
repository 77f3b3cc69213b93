// Gives the program's parts that run in a test's process a program folder of their own for the
// life of the object: a fresh temporary folder, so that what they write beside the program
// (the production record, say) neither lands beside the test binary nor meets what other test
// processes wrote there.
#pragma once

#include <string>

#include "platform/files.h"
#include "tests/support/temp_folder.h"

namespace testing_support {

class ProgramFolderScope {
 public:
  ProgramFolderScope() { platform::SetProgramFolder(folder_.path()); }
  ~ProgramFolderScope() { platform::SetProgramFolder(""); }
  ProgramFolderScope(const ProgramFolderScope&) = delete;
  ProgramFolderScope& operator=(const ProgramFolderScope&) = delete;

  const TempFolder& folder() const { return folder_; }

 private:
  TempFolder folder_;
};

}  // namespace testing_support
