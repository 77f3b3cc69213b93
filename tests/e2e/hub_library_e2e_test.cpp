// The program with the real hub library beside it and an emulated bench.
#include <gtest/gtest.h>

#include "tests/e2e/program_folder.h"
#include "tests/support/temp_folder.h"

using testing_support::ProgramFolder;
using testing_support::ProgramResult;
using testing_support::RunProgram;
using testing_support::TempFolder;

// The test checks that -i is refused even when the hub library loads: the run ends with an error
// of its own, and the bench file reads the same before and after it.
TEST(HubLibraryE2E, OptionIBindsTheLibraryAndAnswersNotSupport) {
  ProgramFolder folder;
  folder.InstallHubLibrary();
  TempFolder bench;
  const ProgramResult init = RunProgram(testing_support::BuiltBinFolder() + "qshub-emu",
                                        {"init", bench.path(), "--hubs", "2"});
  ASSERT_EQ(init.exitStatus, 0) << init.err;
  const std::string before = bench.ReadText("bench.ini");
  const ProgramResult r = folder.Run({"-i", "x"}, {"QSHUB_BENCH=" + bench.path()});
  EXPECT_EQ(r.signal, 0);
  // An exit status keeps only the low eight bits of the error code: 41500 = 162 * 256 + 28.
  EXPECT_EQ(r.exitStatus, 28);
  EXPECT_EQ(r.err, "error 41500: Not Support!\n");
  EXPECT_EQ(bench.ReadText("bench.ini"), before);
}
