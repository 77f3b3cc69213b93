/*
 * Puts the built program and its dialog module into a temporary folder and runs it from there, so
 * the settings, logs and records it writes beside itself stay apart from the build and from other
 * tests. The fixed banner and usage texts are here too, for comparing console output character by
 * character.
 */
#include "tests/e2e/program_folder.h"

#include <filesystem>

namespace testing_support {

ProgramFolder::ProgramFolder() {
  InstallBuilt("ambrevo", "ambrevo");
  InstallBuilt("AmbrevoDialog.so", "AmbrevoDialog.so");
}

void ProgramFolder::InstallBuilt(const std::string& builtName, const std::string& asName) {
  // Overwriting lets a test install a different file under a name that is already taken.
  std::filesystem::copy_file(BuiltBinFolder() + builtName, folder_.path() + asName,
                             std::filesystem::copy_options::overwrite_existing);
}

ProgramResult ProgramFolder::Run(const std::vector<std::string>& arguments,
                                 const std::vector<std::string>& environment) {
  return RunProgram(folder_.path() + "ambrevo", arguments, environment, folder_.path());
}

std::string Banner() {
  return "\r\nQuelvane Ambrevo tool, [version 1.29]\r\n";
}

std::string UsageText() {
  return "usage:\n"
         "-w file.bin : Write the data in the binary file to EFUSE/EEPROM/FLASH.\n"
         "-r file.bin : Hub the EFUSE/EEPROM/FLASH data into the binary file.\n"
         "-t file.bin : Hub the EFUSE/EEPROM/FLASH data into the text file.\n"
         "-e          : Erase EEPROM/FLASH data of reader.\n"
         "-c          : Erase EEPROM/FLASH data of reader. (no reset)\n"
         "-m          : Check Port whether exist device.\n";
}

}  // namespace testing_support
