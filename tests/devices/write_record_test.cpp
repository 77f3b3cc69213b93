// The record of a dialog run: one line per hub with the command "dialog",
// appended together.
#include "devices/write_record.h"

#include <gtest/gtest.h>

#include <filesystem>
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

TEST(WriteRecordTest, DialogRunAppendsOneLinePerHub) {
  testing_support::TempFolder folder;
  const std::string firmware = "firmware bytes";
  folder.WriteText("fw.bin", firmware);

  WriteRecord record("dialog", folder / "fw.bin", folder.path());
  ASSERT_TRUE(record.active());
  record.AddHub(Hub(1000, "2-1", "2c7e86200001", "0100"), Hub(3500, "2-1", "2c7e86200001", "0129"),
                0);
  HubSnapshot gone;
  gone.tickMs = 9000;
  record.AddHub(Hub(4000, "2-2", "2c7e86200002", "0100"), gone, 41910);
  const RecordOutcome outcome = record.Finish(41910);
  EXPECT_TRUE(outcome.written);
  EXPECT_FALSE(outcome.Failed());

  const std::string sha =
      Sha256Hex(reinterpret_cast<const uint8_t*>(firmware.data()), firmware.size());
  const std::string text = folder.ReadText("Ambrevo-results.csv");
  // Each line ends with the station and a unit id of its own.
  const std::string station = "," + ProductionRecordStation() + ",";
  std::vector<std::string> ids;
  std::string plain = text;
  for (size_t at; (at = plain.find(station)) != std::string::npos;) {
    ids.push_back(plain.substr(at + station.size(), 36));
    plain.erase(at, station.size() + 36);
  }
  ASSERT_EQ(ids.size(), 2u) << text;
  EXPECT_NE(ids[0], ids[1]);
  EXPECT_EQ(plain,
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

// A record file that cannot be written loses nothing: the line is kept, the
// outcome says why, and the next unit (or a flush) writes it first.
TEST(WriteRecordTest, ALineTheFileCannotTakeIsKeptAndWrittenFirstLater) {
  testing_support::TempFolder folder;
  folder.WriteText("fw.bin", "firmware");
  const std::string csv = folder / "Ambrevo-results.csv";
  ASSERT_TRUE(std::filesystem::create_directory(csv));

  WriteRecord first("dialog", folder / "fw.bin", folder.path());
  ASSERT_TRUE(first.active()) << "the folder may be written: the record is required";
  first.AddHub(Hub(1000, "2-1", "2c7e86200001", "0100"), Hub(2000, "2-1", "2c7e86200001", "0129"),
               0);
  RecordOutcome outcome = first.Finish(0);
  EXPECT_TRUE(outcome.Failed());
  EXPECT_EQ(outcome.pendingLines, 1u);
  EXPECT_NE(outcome.reason.find("is a folder"), std::string::npos) << outcome.reason;
  EXPECT_TRUE(ProductionRecordState().Failed());
  EXPECT_TRUE(FlushProductionRecord().Failed());

  // The second unit fails as well and is kept behind the first.
  WriteRecord second("dialog", folder / "fw.bin", folder.path());
  second.AddHub(Hub(3000, "2-2", "2c7e86200002", "0100"), Hub(4000, "2-2", "2c7e86200002", "0129"),
                0);
  EXPECT_EQ(second.Finish(0).pendingLines, 2u);

  std::filesystem::remove(csv);
  outcome = FlushProductionRecord();
  EXPECT_FALSE(outcome.Failed());
  EXPECT_TRUE(outcome.written);
  EXPECT_FALSE(ProductionRecordState().Failed());
  const std::string text = folder.ReadText("Ambrevo-results.csv");
  const size_t one = text.find(",2-1,"), two = text.find(",2-2,");
  ASSERT_NE(one, std::string::npos) << text;
  ASSERT_NE(two, std::string::npos) << text;
  EXPECT_LT(one, two);
  EXPECT_EQ(text.find(",2-1,", one + 1), std::string::npos) << "written once";
}

// A link planted under the record's name is never followed: the file it
// names stays as it was.
TEST(WriteRecordTest, APlantedLinkIsNotWrittenThrough) {
  testing_support::TempFolder folder, elsewhere;
  elsewhere.WriteText("target", "keep\n");
  std::filesystem::create_symlink(elsewhere / "target", folder / "Ambrevo-results.csv");
  WriteRecord record("-w", "", folder.path());
  const RecordOutcome outcome = record.Finish(0);
  EXPECT_TRUE(outcome.Failed());
  EXPECT_NE(outcome.reason.find("symbolic link"), std::string::npos) << outcome.reason;
  EXPECT_EQ(elsewhere.ReadText("target"), "keep\n");
  // Gone again for the other tests of this process.
  std::filesystem::remove(folder / "Ambrevo-results.csv");
  EXPECT_FALSE(FlushProductionRecord().Failed());
}
