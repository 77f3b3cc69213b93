// The campaign judges what a hub may boot with a tag rule of its own, written apart from the
// library's and the hub model's; it is held against the same known answers as they are.
#include <gtest/gtest.h>

#include "tests/support/tag_pair_cases.h"
#include "tools/fault_campaign/operations.h"

namespace {

TEST(CampaignTagPairs, KnownPairsAndNearMissesAreToldApart) {
  for (const testing_support::TagPairCase& c : testing_support::kTagPairCases) {
    EXPECT_EQ(campaign::IsTagPair(c.first, c.second), c.firmwareTag)
        << std::hex << int{c.first} << " " << int{c.second};
  }
}

}  // namespace
