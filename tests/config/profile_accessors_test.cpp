/*
 * Checks how typed values are read from the [Vendor Info M1] section of a profile and what is
 * reported when an entry is missing, empty or zero. Profiles are parsed from text in memory. Most
 * accessors are driven by tables, first as methods of the profile object. The last test calls the
 * free functions of the same names, which go through the global g_pIcTypeIni and fall back to
 * defaults while it is null.
 */
#include "config/profile_accessors.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/support/capture_stdout.h"

namespace {

// Whatever an accessor leaves untouched keeps this value.
constexpr int32_t kUntouched = -12345;

// The path names a folder that is not expected to exist; the entries come from the text. The
// caller owns the profile, and its address stays the same when the pointer is moved, so it can be
// lent to g_pIcTypeIni.
std::unique_ptr<CIcTypeIni> Profile(const std::string& text) {
  auto profile = std::make_unique<CIcTypeIni>(std::string("/nonexistent/"));
  testing_support::CaptureStdout([&] { profile->LoadFromBytes(text); });
  return profile;
}

// One row per accessor and file: the result, and the out value it leaves.
struct AccessorCase {
  const char* name;
  std::string file;
  // The accessor under test, which lets one test body serve all five of this signature.
  bool (CUserIni::*accessor)(int32_t*) const;
  bool result;
  int32_t out;
};

class OutAccessorTest : public ::testing::TestWithParam<AccessorCase> {};

TEST_P(OutAccessorTest, StoresAndReportsPerItsRule) {
  const AccessorCase& c = GetParam();
  const auto profile = Profile(c.file);
  int32_t out = kUntouched;
  // The outer parentheses are required, because a call binds more tightly than the .* operator.
  EXPECT_EQ(((*profile).*c.accessor)(&out), c.result);
  EXPECT_EQ(out, c.out);
}

// Has no vendor section at all, so an accessor can give nothing but its default.
const std::string kNoVendor = "[Ambrevo Config]\nIc Name=X\n";
const std::string kVendor =
    "[Vendor Info M1]\nFlash CodeSize=0x8000\nFlash BlockSize=256\nHUB Setting=4\n"
    "HUB ResetPatch=1\nHUB EraseTimeOut=9000\n";
// The empty time-out counts as present and reads as 0, unlike a missing one, which gives 5000.
const std::string kZeros =
    "[Vendor Info M1]\nFlash CodeSize=0\nFlash BlockSize=0\nHUB EraseTimeOut=\n";

// Three rules show in the rows. The code size has no default, so absent and 0 both fail and leave
// the out value alone. The block size falls back to 4096 when absent, but a stored 0 fails. The
// other three succeed in each row with the defaults 0, 0 and 5000, and a stored 0 is passed on.
INSTANTIATE_TEST_SUITE_P(
    Rows, OutAccessorTest,
    ::testing::Values(
        AccessorCase{"code_size_absent", kNoVendor, &CUserIni::GetFlashCodeSize, false, kUntouched},
        AccessorCase{"code_size_hex", kVendor, &CUserIni::GetFlashCodeSize, true, 0x8000},
        AccessorCase{"code_size_zero", kZeros, &CUserIni::GetFlashCodeSize, false, kUntouched},
        AccessorCase{"block_size_default", kNoVendor, &CUserIni::GetFlashBlockSize, true, 4096},
        AccessorCase{"block_size_set", kVendor, &CUserIni::GetFlashBlockSize, true, 256},
        AccessorCase{"block_size_zero", kZeros, &CUserIni::GetFlashBlockSize, false, kUntouched},
        AccessorCase{"hub_setting_default", kNoVendor, &CUserIni::GetHubSetting, true, 0},
        AccessorCase{"hub_setting_set", kVendor, &CUserIni::GetHubSetting, true, 4},
        AccessorCase{"reset_patch_default", kNoVendor, &CUserIni::GetHubResetPatch, true, 0},
        AccessorCase{"reset_patch_set", kVendor, &CUserIni::GetHubResetPatch, true, 1},
        AccessorCase{"erase_timeout_default", kNoVendor, &CUserIni::GetHubEraseTimeOut, true, 5000},
        AccessorCase{"erase_timeout_set", kVendor, &CUserIni::GetHubEraseTimeOut, true, 9000},
        AccessorCase{"erase_timeout_empty_is_zero", kZeros, &CUserIni::GetHubEraseTimeOut, true,
                     0}),
    [](const ::testing::TestParamInfo<AccessorCase>& info) {
      return std::string(info.param.name);
    });

// All five entries are set to usable values in this profile, so a false result can come only from
// the null pointer.
TEST(OutAccessors, WithoutAnOutParameterOnlyTheAlwaysTrueOnesSucceed) {
  const auto profile = Profile(kVendor);
  EXPECT_FALSE(profile->GetFlashCodeSize(nullptr));
  EXPECT_FALSE(profile->GetFlashBlockSize(nullptr));
  EXPECT_FALSE(profile->GetHubSetting(nullptr));
  EXPECT_TRUE(profile->GetHubResetPatch(nullptr));
  EXPECT_TRUE(profile->GetHubEraseTimeOut(nullptr));
}

struct ValueCase {
  std::string file;
  int32_t preOffset;
  bool checkSum;
  int32_t hubCount;
  // An integer although the accessor sounds like a yes or no: a stored 2 comes back as 2.
  int32_t levelHub;
};

class ValueAccessorTest : public ::testing::TestWithParam<ValueCase> {};

TEST_P(ValueAccessorTest, ReadTheirEntryOrTheDefault) {
  const auto profile = Profile(GetParam().file);
  EXPECT_EQ(profile->GetPreOffset(), GetParam().preOffset);
  EXPECT_EQ(profile->IsCheckSumEnabled(), GetParam().checkSum);
  EXPECT_EQ(profile->GetHubCount(), GetParam().hubCount);
  EXPECT_EQ(profile->IsLevelHub(), GetParam().levelHub);
}

// Matching ignores case, but the blank in "[Vendor Info M1 ]" makes another name, and its HUB
// Count=4 is not seen. A checksum entry of 0x100 counts as enabled even though its low byte is 0.
// An empty hub count gives 0, not the default 1.
INSTANTIATE_TEST_SUITE_P(
    Files, ValueAccessorTest,
    ::testing::Values(
        ValueCase{kNoVendor, 0, false, 1, 0}, ValueCase{"", 0, false, 1, 0},
        ValueCase{"[Vendor Info M1]\nPreOffset=0x10\nHUB CheckSum=1\nHUB Count=4\nLevel Hub=2\n",
                  16, true, 4, 2},
        ValueCase{"[vendor info m1]\npreoffset=3\nhub checksum=0x100\nhub count=\nlevel hub=1\n", 3,
                  true, 0, 1},
        ValueCase{"[Vendor Info M1 ]\nHUB Count=4\n", 0, false, 1, 0}));

// Level 0 has an entry in the file and still gives an empty name, so the level is checked before
// the lookup. The number enters the entry name without padding, as in Hub Level12. Level 2 is
// absent and gives an empty name as well.
TEST(HubLevelName, ZeroOrLessIsEmptyAndNamesMatchWithoutCase) {
  const auto profile =
      Profile("[Vendor Info M1]\nHub Level0=zero.bin\nhub level3=fw3.bin\nHub Level12=fw12.bin\n");
  EXPECT_EQ(profile->GetHubLevelName(0), "");
  EXPECT_EQ(profile->GetHubLevelName(-1), "");
  EXPECT_EQ(profile->GetHubLevelName(3), "fw3.bin");
  EXPECT_EQ(profile->GetHubLevelName(12), "fw12.bin");
  EXPECT_EQ(profile->GetHubLevelName(2), "");
}

// The first half depends on the global being null, so the test ends at once if it is not. Just the
// code size, which has no default, leaves its variable untouched.
TEST(FreeAccessors, GiveTheDefaultsWithoutAProfileAndTheProfileValuesWithOne) {
  ASSERT_EQ(g_pIcTypeIni, nullptr);
  int32_t size = kUntouched, block = kUntouched, setting = kUntouched, patch = kUntouched,
          erase = kUntouched;
  EXPECT_FALSE(GetFlashCodeSize(&size));
  EXPECT_TRUE(GetFlashBlockSize(&block));
  EXPECT_TRUE(GetHubSetting(&setting));
  EXPECT_TRUE(GetHubResetPatch(&patch));
  EXPECT_TRUE(GetHubEraseTimeOut(&erase));
  EXPECT_EQ(size, kUntouched);
  EXPECT_EQ(block, 4096);
  EXPECT_EQ(setting, 0);
  EXPECT_EQ(patch, 0);
  EXPECT_EQ(erase, 5000);
  EXPECT_EQ(GetPreOffset(), 0);
  EXPECT_FALSE(IsCheckSumEnabled());
  EXPECT_EQ(GetHubCount(), 1);
  EXPECT_EQ(IsLevelHub(), 0);
  EXPECT_EQ(GetHubLevelName(1), "");

  // The added lines belong to [Vendor Info M1], as that is the last section opened in the
  // constant.
  auto profile = Profile(kVendor + "HUB Count=3\nHub Level1=a.bin\nLevel Hub=1\n");
  // The global only borrows the profile; the local pointer keeps the ownership.
  g_pIcTypeIni = profile.get();
  EXPECT_TRUE(GetFlashCodeSize(&size));
  EXPECT_EQ(size, 0x8000);
  EXPECT_EQ(GetHubCount(), 3);
  EXPECT_EQ(IsLevelHub(), 1);
  EXPECT_EQ(GetHubLevelName(1), "a.bin");
  // Reset before the profile is destroyed at the end of the test, or the global would be left
  // pointing at freed memory.
  g_pIcTypeIni = nullptr;
}

}  // namespace
