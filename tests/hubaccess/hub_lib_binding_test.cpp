// Loading, resolving and unloading the hub library, which of its functions
// the program cannot do without, and calls through empty entries.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hubaccess/hub_lib_external_use.h"
#include "tests/support/program_run.h"
#include "tests/support/temp_folder.h"

using testing_support::BuiltBinFolder;
using testing_support::TempFolder;

namespace {

// A folder holding the given built fixture under the library's file name.
class LibraryFolder {
 public:
  explicit LibraryFolder(const std::string& builtName) {
    testing_support::CopyBuilt(builtName, folder_.path());
    std::rename((folder_.path() + builtName).c_str(), (folder_.path() + kHubLibFileName).c_str());
  }
  const std::string& path() const { return folder_.path(); }

 private:
  TempFolder folder_;
};

// The export check: our own library has every function of the program's list,
// the optional ones included.
TEST(HubLibBinding, BuiltLibraryExportsEveryFunctionOfTheList) {
  CHubLibExternalUse binding;
  ASSERT_TRUE(binding.LoadHubLibraryFrom(BuiltBinFolder())) << binding.HubLibraryError();
  EXPECT_TRUE(binding.ResolveFunctions()) << binding.HubLibraryError();
  EXPECT_EQ(binding.MissingFunctions(), std::vector<std::string>{});
  EXPECT_EQ(binding.ResolvedEntryCount(), 32);
  EXPECT_EQ(CHubLibExternalUse::EntryCount(), 32);
  EXPECT_TRUE(binding.HasChangeCallback());
}

// Only a function that the program calls is required: a library without the
// names it never calls, or without the extras, is complete for it.
TEST(HubLibBinding, LibraryWithoutUncalledOrExtraFunctionsResolves) {
  struct Case {
    const char* built;
    std::vector<std::string> missing;
    int resolved;
  };
  const std::vector<std::string> extras = {"QsHub_SetChangeCallback", "QsHub_GetOpenProblem",
                                           "QsHub_GetNotice",         "QsHub_OpenAt",
                                           "QsHub_AddChangeCallback", "QsHub_RemoveChangeCallback",
                                           "QsHub_GetEnumeration",    "QsHub_ListLocations"};
  for (const Case& c : {Case{"fixture_hublib.so", extras, 32},
                        Case{"fixture_hublib_called_only.so",
                             {"QsHub_SendUrb", "QsHub_SendDescriptorRequest", "QsHub_PortStatus",
                              "QsMultiHub_Open", "QsMultiHub_TurnOffSS", extras[0], extras[1],
                              extras[2], extras[3], extras[4], extras[5], extras[6], extras[7]},
                             27}}) {
    LibraryFolder lib(c.built);
    CHubLibExternalUse binding;
    ASSERT_TRUE(binding.LoadHubLibraryFrom(lib.path())) << c.built;
    EXPECT_TRUE(binding.ResolveFunctions()) << c.built << ": " << binding.HubLibraryError();
    EXPECT_EQ(binding.MissingFunctions(), c.missing) << c.built;
    EXPECT_EQ(binding.ResolvedEntryCount(), c.resolved) << c.built;
    EXPECT_FALSE(binding.HasChangeCallback()) << c.built;
    EXPECT_FALSE(binding.HasOpenAt()) << c.built;
    uint32_t index = 0;
    EXPECT_EQ(binding.QsHub_Open(&index), 0u) << c.built;
  }
}

TEST(HubLibBinding, PartialLibraryIsRefusedNamingWhatItLacksAndEmptyEntriesFailLikeTheLibrary) {
  LibraryFolder lib("fixture_hublib_partial.so");
  CHubLibExternalUse binding;
  ASSERT_TRUE(binding.LoadHubLibraryFrom(lib.path()));
  EXPECT_FALSE(binding.ResolveFunctions());
  EXPECT_EQ(binding.HubLibraryError(),
            "QsHubLib.so does not export QsHub_SWReset and 24 more functions that the program "
            "calls");
  EXPECT_EQ(binding.ResolvedEntryCount(), 2);
  uint8_t buffer[32] = {};
  uint32_t speed = 0;
  uint16_t vid = 0, pid = 0;
  const uint8_t setup[8] = {};
  EXPECT_EQ(binding.QsHub_Speed(1, &speed), kMissingEntryResult);
  EXPECT_EQ(binding.QsHub_Status(1, buffer, 32), kMissingEntryResult);
  EXPECT_EQ(binding.QsHub_VIDPID(1, &vid, &pid), kMissingEntryResult);
  EXPECT_EQ(binding.QsHub_ReadFlash2(1, 0, buffer, 32), kMissingEntryResult);
  EXPECT_EQ(binding.QsHub_CtlPipeOut(1, setup, buffer), kMissingEntryResult);
  EXPECT_EQ(binding.QsHub_UpdateFWByVIDPID(buffer, 32, 0, 0, nullptr, nullptr),
            kMissingEntryResult);
  // A library from before open problems were told: the program only learns that none opened.
  uint32_t kind = 7, holder = 7;
  std::string hub;
  EXPECT_FALSE(binding.QsHub_GetOpenProblem(&kind, &hub, &holder));
}

TEST(HubLibBinding, MissingOrForeignFilesDoNotLoad) {
  TempFolder empty;
  CHubLibExternalUse binding;
  EXPECT_FALSE(binding.LoadHubLibraryFrom(empty.path()));
  empty.WriteText(kHubLibFileName, "not a shared object");
  EXPECT_FALSE(binding.LoadHubLibraryFrom(empty.path()));
  EXPECT_FALSE(binding.IsHubLibraryLoaded());
  // A relative folder would let the loader's search path pick the library.
  EXPECT_FALSE(binding.LoadHubLibraryFrom("./"));
}

TEST(HubLibBinding, NeverLoadedBindingAnswersWithoutCalling) {
  CHubLibExternalUse binding;
  binding.UnloadHubLibrary();
  EXPECT_FALSE(binding.ResolveFunctions());
  EXPECT_EQ(binding.HubLibraryError(), "QsHubLib.so is not loaded");
  EXPECT_EQ(binding.ResolvedEntryCount(), 0);
  uint32_t index = 0;
  EXPECT_EQ(binding.QsHub_Open(&index), 0u);
  EXPECT_EQ(binding.QsHub_Close(5), kMissingEntryResult);
}

TEST(HubLibBinding, LoadingAgainReplacesTheFirstLibraryAndUnloadClearsEverything) {
  LibraryFolder whole("fixture_hublib.so");
  LibraryFolder partial("fixture_hublib_partial.so");
  CHubLibExternalUse binding;
  ASSERT_TRUE(binding.LoadHubLibraryFrom(whole.path()));
  binding.ResolveFunctions();
  binding.m_hHub = 7;
  ASSERT_TRUE(binding.LoadHubLibraryFrom(partial.path()));
  EXPECT_EQ(binding.m_hHub, 0u);
  uint32_t speed = 0;
  EXPECT_EQ(binding.QsHub_Speed(1, &speed), kMissingEntryResult) << "entries were cleared";
  binding.ResolveFunctions();
  EXPECT_EQ(binding.ResolvedEntryCount(), 2);
  binding.UnloadHubLibrary();
  EXPECT_FALSE(binding.IsHubLibraryLoaded());
}

}  // namespace
