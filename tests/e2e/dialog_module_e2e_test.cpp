// The dialog lives in AmbrevoDialog.so beside the program: console commands
// never map Qt, and dialog mode without a loadable module of its own build
// says so and exits with a status of its own. What the process maps is read from the dynamic
// loader's own report (LD_DEBUG=files), which names every object it maps,
// those loaded at run time included, for the whole life of the process.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "res/build_identity.h"
#include "tests/e2e/bench_fixture.h"
#include "tests/support/firmware_image.h"

using bench_e2e::Bytes;
using bench_e2e::EmulatedBench;
using testing_support::ProgramFolder;
using testing_support::ProgramResult;

namespace {

const char kOffscreen[] = "QT_QPA_PLATFORM=offscreen";

class DialogModuleE2E : public ::testing::Test {
 protected:
  DialogModuleE2E() {
    folder_.WriteText("Flash.ini", testing_support::MultiHubProfile("HUB Count=1\n"));
  }

  // Runs ambrevo and returns the file names of every object the loader
  // mapped into it, in the order mapped.
  std::vector<std::string> MappedObjects(const std::vector<std::string>& arguments,
                                         std::vector<std::string> environment,
                                         ProgramResult* result) {
    const std::string reports = folder_.path() + "ld-report";
    std::filesystem::remove_all(reports);
    std::filesystem::create_directory(reports);
    environment.push_back("LD_DEBUG=files");
    environment.push_back("LD_DEBUG_OUTPUT=" + reports + "/ld");
    *result = folder_.Run(arguments, environment);
    std::vector<std::string> objects;
    // One report per process: ld.<pid>.
    for (const auto& entry : std::filesystem::directory_iterator(reports)) {
      std::ifstream in(entry.path());
      std::string line;
      while (std::getline(in, line)) {
        const auto at = line.find("file=");
        if (at == std::string::npos) continue;
        std::istringstream rest(line.substr(at + 5));
        std::string name;
        rest >> name;
        objects.push_back(name);
      }
    }
    return objects;
  }

  static bool AnyQt(const std::vector<std::string>& objects) {
    for (const std::string& name : objects) {
      if (name.find("libQt") != std::string::npos) return true;
    }
    return false;
  }

  static bool Holds(const std::vector<std::string>& objects, const std::string& part) {
    for (const std::string& name : objects) {
      if (name.find(part) != std::string::npos) return true;
    }
    return false;
  }

  ProgramFolder folder_;
  EmulatedBench bench_{folder_};
};

}  // namespace

// The usage text and a flash read of a hub (the hub library loaded at run
// time, as the dialog module would be) map no Qt library; dialog mode does,
// which shows that the report sees what is loaded at run time.
TEST_F(DialogModuleE2E, ConsoleCommandsMapNoQtLibrary) {
  ProgramResult run;
  const std::vector<std::string> usage = MappedObjects({"-h"}, {}, &run);
  EXPECT_EQ(run.exitStatus, 0) << run.err;
  EXPECT_TRUE(Holds(usage, "libc.so")) << "the loader's report is empty";
  EXPECT_FALSE(AnyQt(usage));

  const std::vector<std::string> read =
      MappedObjects({"-r", "dump.bin"}, {bench_.Environment(), kOffscreen}, &run);
  EXPECT_EQ(run.exitStatus, 0) << run.err;
  EXPECT_TRUE(folder_.Exists("dump.bin"));
  EXPECT_TRUE(Holds(read, "QsHubLib.so"));
  EXPECT_FALSE(AnyQt(read));
  EXPECT_FALSE(Holds(read, "AmbrevoDialog.so"));
  // The dialog would take the dump for its firmware file.
  std::filesystem::remove(folder_.path() + "dump.bin");

  // No firmware file: the dialog starts, finds nothing to load and ends.
  const std::vector<std::string> dialog =
      MappedObjects({}, {bench_.Environment(), kOffscreen}, &run);
  EXPECT_EQ(run.exitStatus, 179) << run.err;
  EXPECT_TRUE(Holds(dialog, "AmbrevoDialog.so"));
  EXPECT_TRUE(Holds(dialog, "libQt6Widgets"));
}

// Without a module that loads, dialog mode does nothing but say so in one
// line and exit with 3; the hub keeps its bytes and console commands still run.
TEST_F(DialogModuleE2E, AMissingOrBrokenModuleEndsDialogModeWithItsOwnStatus) {
  folder_.folder().WriteBytes("fw.bin", testing_support::HubImage(0x0301));
  const Bytes before = bench_.Dump("flash");
  const std::string module = folder_.path() + "AmbrevoDialog.so";
  struct Case {
    const char* name;
    const char* contents;  // nullptr: no file at all
    const char* why;
  };
  const Case cases[] = {
      {"missing", nullptr, "cannot open shared object file"},
      {"not a library", "not a library\n", "AmbrevoDialog.so: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(module);
    if (c.contents != nullptr) folder_.WriteText("AmbrevoDialog.so", c.contents);
    const ProgramResult run = folder_.Run({}, {bench_.Environment(), kOffscreen});
    EXPECT_EQ(run.exitStatus, 3);
    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(run.err.rfind("ambrevo: cannot load the firmware-update dialog (" + module, 0), 0u)
        << run.err;
    EXPECT_NE(run.err.find(c.why), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("console commands (see -h) work without it\n"), std::string::npos);
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_EQ(bench_.Dump("flash"), before);
  }
  const ProgramResult usage = folder_.Run({"-h"});
  EXPECT_EQ(usage.exitStatus, 0);
}

// A module of another build is refused from its file, before it is mapped:
// one line that says so, exit status 3, never a symbol the loader misses.
TEST_F(DialogModuleE2E, AModuleOfAnotherBuildIsRefusedBeforeItIsLoaded) {
  folder_.folder().WriteBytes("fw.bin", testing_support::HubImage(0x0301));
  const Bytes before = bench_.Dump("flash");
  const std::string module = folder_.path() + "AmbrevoDialog.so";
  // The built module with another identity of the same length.
  std::vector<uint8_t> other = folder_.folder().ReadBytes("AmbrevoDialog.so");
  const std::string identity = AMBREVO_BUILD_IDENTITY;
  const auto at = std::search(other.begin(), other.end(), identity.begin(), identity.end());
  ASSERT_NE(at, other.end()) << "the module carries the build identity";
  at[static_cast<std::ptrdiff_t>(identity.size()) - 1] ^= 0x01;
  std::string otherIdentity(at, at + static_cast<std::ptrdiff_t>(identity.size()));

  struct Case {
    const char* name;
    std::function<void()> install;
    std::string why;
  };
  const Case cases[] = {
      {"another identity", [&] { folder_.folder().WriteBytes("AmbrevoDialog.so", other); },
       module + " comes from build " + otherIdentity + ", the program from build " + identity},
      {"no identity", [&] { folder_.InstallBuilt("QsHubLib.so", "AmbrevoDialog.so"); },
       module + " carries no build identity: it comes from another build"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.install();
    ProgramResult run;
    const std::vector<std::string> mapped =
        MappedObjects({}, {bench_.Environment(), kOffscreen}, &run);
    EXPECT_EQ(run.exitStatus, 3);
    EXPECT_EQ(run.err, "ambrevo: cannot load the firmware-update dialog (" + c.why +
                           "); take AmbrevoDialog.so from the same build or package as ambrevo "
                           "and put it beside the program; console commands (see -h) work "
                           "without it\n");
    EXPECT_FALSE(Holds(mapped, "AmbrevoDialog.so"));
    EXPECT_FALSE(AnyQt(mapped));
    EXPECT_EQ(bench_.Dump("flash"), before);
  }
}
