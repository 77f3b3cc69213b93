// The slots of a line station worked out from the locations kept in the
// settings and the hubs plugged in now: numbers that stay while sockets are
// empty and across restarts, new sockets in location order, and kept entries
// that cannot be slots told back instead of lost.
#include "devices/runs/slot_assignment.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Texts = std::vector<std::string>;

struct AssignmentCase {
  const char* name;
  Texts kept;
  Texts present;
  size_t slotCount;
  Texts slots;
  Texts unplaced;
  Texts refused;
};

class SlotAssignmentTest : public ::testing::TestWithParam<AssignmentCase> {};

TEST_P(SlotAssignmentTest, GivesEachSlotItsSocket) {
  const AssignmentCase& c = GetParam();
  const SlotAssignment result = AssignSlots(c.kept, c.present, c.slotCount);
  EXPECT_EQ(result.slots, c.slots);
  EXPECT_EQ(result.unplaced, c.unplaced);
  EXPECT_EQ(result.refused, c.refused);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SlotAssignmentTest,
    ::testing::Values(
        // The first start: the sockets in location order, by number, not by
        // text ("2-10" after "2-9"), the bus first.
        AssignmentCase{"FirstStartInLocationOrder",
                       {},
                       {"3-1", "2-10", "2-9", "2-1.4", "2-1"},
                       5,
                       {"2-1", "2-1.4", "2-9", "2-10", "3-1"},
                       {},
                       {}},
        AssignmentCase{"FewerBoardsThanSlotsLeaveTheLastSlotsFree",
                       {},
                       {"2-2", "2-1"},
                       4,
                       {"2-1", "2-2", "", ""},
                       {},
                       {}},
        // Sockets 1 and 3 are empty now: their slots keep their numbers.
        AssignmentCase{"KeptSlotsKeepTheirNumbersWhileEmpty",
                       {"2-1", "2-2", "2-3"},
                       {"2-2"},
                       3,
                       {"2-1", "2-2", "2-3"},
                       {},
                       {}},
        // A socket used for the first time takes the first free number, not
        // its place in location order.
        AssignmentCase{"NewSocketsFillFreeSlotsInLocationOrder",
                       {"2-5", "", "2-3"},
                       {"2-4", "2-1", "2-3", "2-5", "2-2"},
                       5,
                       {"2-5", "2-1", "2-3", "2-2", "2-4"},
                       {},
                       {}},
        AssignmentCase{"AShorterKeptListGrowsToTheSlotCount",
                       {"2-7"},
                       {"2-1", "2-7"},
                       3,
                       {"2-7", "2-1", ""},
                       {},
                       {}},
        AssignmentCase{"MoreBoardsThanSlotsAreToldBack",
                       {"2-2"},
                       {"2-1", "2-2", "2-3", "2-4"},
                       2,
                       {"2-2", "2-1"},
                       {"2-3", "2-4"},
                       {}},
        // A hub seen twice (both halves of one SuperSpeed hub report one
        // location) is one socket.
        AssignmentCase{
            "APresentLocationTwiceIsOneSocket", {}, {"2-1", "2-1"}, 2, {"2-1", ""}, {}, {}},
        // What was typed into the settings by hand and cannot be a slot is
        // told back as it was; its slot is free for a new socket.
        AssignmentCase{"KeptEntriesThatCannotBeSlotsAreToldBack",
                       {"2-1", "port one", "2-1", "2-02"},
                       {"2-3"},
                       4,
                       {"2-1", "2-3", "", "2-2"},
                       {},
                       {"port one", "2-1"}},
        AssignmentCase{"KeptEntriesBeyondTheSlotCountAreToldBack",
                       {"2-1", "2-2", "2-3"},
                       {"2-1", "2-2", "2-3"},
                       2,
                       {"2-1", "2-2"},
                       {"2-3"},
                       {"2-3"}},
        AssignmentCase{"NoSlots", {"2-1"}, {"2-1"}, 0, {}, {"2-1"}, {"2-1"}}),
    [](const ::testing::TestParamInfo<AssignmentCase>& info) { return info.param.name; });

// Kept, written back and kept again: the list does not change from start to
// start, whichever boards are in.
TEST(SlotAssignment, TheListStaysTheSameFromStartToStart) {
  Texts kept;
  const std::vector<Texts> starts = {
      {"2-3", "2-1"}, {}, {"2-2", "2-4"}, {"2-4", "2-3", "2-2", "2-1"}};
  std::vector<Texts> lists;
  for (const Texts& present : starts) {
    kept = AssignSlots(kept, present, 4).slots;
    lists.push_back(kept);
  }
  EXPECT_EQ(lists[0], (Texts{"2-1", "2-3", "", ""}));
  EXPECT_EQ(lists[1], lists[0]);
  EXPECT_EQ(lists[2], (Texts{"2-1", "2-3", "2-2", "2-4"}));
  EXPECT_EQ(lists[3], lists[2]);
}

}  // namespace
