// A temporary program folder holding the built ambrevo and its dialog module
// and, when asked, a hub library, with helpers to write its INI files and run the program.
#pragma once

#include <string>
#include <vector>

#include "tests/support/program_run.h"
#include "tests/support/temp_folder.h"

namespace testing_support {

class ProgramFolder {
 public:
  ProgramFolder();

  const std::string& path() const { return folder_.path(); }
  TempFolder& folder() { return folder_; }

  // Copies a built file (from the build's bin folder) under another name.
  void InstallBuilt(const std::string& builtName, const std::string& asName);
  void InstallHubLibrary() { InstallBuilt("QsHubLib.so", "QsHubLib.so"); }

  void WriteText(const std::string& name, const std::string& text) {
    folder_.WriteText(name, text);
  }
  std::string ReadText(const std::string& name) const { return folder_.ReadText(name); }
  bool Exists(const std::string& name) const { return folder_.Exists(name); }

  // Runs ambrevo from this folder with the arguments as separate words.
  ProgramResult Run(const std::vector<std::string>& arguments,
                    const std::vector<std::string>& environment = {});

 private:
  TempFolder folder_;
};

// The banner that opens every console run.
std::string Banner();
// The usage text, byte for byte.
std::string UsageText();

}  // namespace testing_support
