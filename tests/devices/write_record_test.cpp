// The record of a dialog run: one line per hub with the command "dialog",
// appended together.
#include "devices/write_record.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "record/sha256.h"
#include "tests/support/temp_folder.h"

namespace {

// One number sets both the clock time and the tick, so 3500 gives 10:00:03 and tick 3500. Keep it
// below 60000, because the quotient is used as the seconds field.
HubSnapshot Hub(uint32_t tickMs, const std::string& location, const std::string& serial,
                const std::string& firmware) {
  HubSnapshot s;
  s.takenAt = {2026, 12, 14, 10, 0, static_cast<int>(tickMs / 1000)};
  s.tickMs = tickMs;
  s.found = true;
  s.location = location;
  s.serial = serial;
  s.firmware = firmware;
  return s;
}

}  // namespace

// The expected time stamp is that of the first snapshot, and the last column is the tick
// difference: 3500 - 1000 = 2500 and 9000 - 4000 = 5000.
TEST(WriteRecordTest, DialogRunAppendsOneLinePerHub) {
  testing_support::TempFolder folder;
  const std::string firmware = "firmware bytes";
  folder.WriteText("fw.bin", firmware);

  WriteRecord record("dialog", folder / "fw.bin", folder.path());
  ASSERT_TRUE(record.active());
  record.AddHub(Hub(1000, "2-1", "2c7e86200001", "0100"), Hub(3500, "2-1", "2c7e86200001", "0129"),
                0);
  // Only the tick is set here, so the second serial and firmware cells are expected to be empty.
  // The error text is quoted because it contains a comma.
  HubSnapshot gone;
  gone.tickMs = 9000;
  record.AddHub(Hub(4000, "2-2", "2c7e86200002", "0100"), gone, 41910);
  record.Finish(41910);

  const std::string sha =
      Sha256Hex(reinterpret_cast<const uint8_t*>(firmware.data()), firmware.size());
  EXPECT_EQ(folder.ReadText("Ambrevo-results.csv"),
            ProductionRecordHeader() +
                "2026-12-14T10:00:01,dialog,,2-1,2c7e86200001,0100,2c7e86200001,0129,fw.bin," +
                sha + ",0,PASS,2500\r\n" +
                "2026-12-14T10:00:04,dialog,,2-2,2c7e86200002,0100,,,fw.bin," + sha +
                ",41910,\"After Download, ReCheck Fw Info Fail!\",5000\r\n");
}

// AddHub and Finish must do nothing on an inactive record, and no file may appear in the missing
// folder.
TEST(WriteRecordTest, FolderThatCannotTakeTheRecordGathersNothing) {
  testing_support::TempFolder folder;
  WriteRecord record("dialog", folder / "fw.bin", folder.path() + "missing/");
  EXPECT_FALSE(record.active());
  record.AddHub(Hub(0, "2-1", "", ""), Hub(1, "2-1", "", ""), 0);
  record.Finish(0);
  EXPECT_FALSE(std::ifstream(folder.path() + "missing/Ambrevo-results.csv").good());
}
