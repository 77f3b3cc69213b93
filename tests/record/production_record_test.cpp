// The production record's pieces: the SHA-256 that names a bin file, the CSV
// line, and appends that several processes make to one file at once.
#include "record/production_record.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "record/record_store.h"
#include "record/sha256.h"
#include "tests/support/temp_folder.h"

namespace {

std::string Sha256Of(const std::string& text) {
  return Sha256Hex(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

// Splits on CR LF alone, so a bare LF inside a quoted field does not end a line. The returned
// lines carry no terminator, which is why callers append "\r\n" before comparing with the
// formatter's output.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t at = 0;
  // With "a\r\nb\r\n" the start moves 0, 3, 6 and ends at the text's size. An unfinished last line
  // leaves it short of the size, and the check after the loop reports that.
  for (size_t end; (end = text.find("\r\n", at)) != std::string::npos; at = end + 2) {
    lines.push_back(text.substr(at, end - at));
  }
  EXPECT_EQ(at, text.size()) << "text after the last CR LF";
  return lines;
}

// A complete, fixed record; tests change a field or two and compare whole lines. The firmware
// value "0129" stands just before the bin name, and the test of several stations searches for it
// to find where that name begins.
ProductionRecord SampleRecord() {
  ProductionRecord r;
  r.time = {2026, 3, 7, 9, 5, 2};
  r.command = "-w";
  r.profile = "Flash.ini";
  r.location = "2-1.4";
  r.serialBefore = "2c7e86200001";
  r.firmwareBefore = "0100";
  r.serialAfter = "2c7e86200001";
  r.firmwareAfter = "0129";
  r.binName = "fw.bin";
  r.binSha256 = std::string(64, 'a');
  r.resultCode = 0;
  r.durationMs = 1234;
  r.station = "line-3";
  r.unitId = "0b5e7c1e-2f3a-4d6b-9c8d-7e6f5a4b3c2d";
  return r;
}

}  // namespace

TEST(Sha256Test, KnownDigests) {
  EXPECT_EQ(Sha256Of(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(Sha256Of("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // 56 bytes: the length no longer fits the first block's padding.
  EXPECT_EQ(Sha256Of("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  // A million bytes fed in uneven pieces that straddle block boundaries.
  Sha256 hash;
  // 997 is 15 blocks of 64 bytes plus 37, so a full piece fed at a block boundary leaves a partial
  // block for the next call to complete.
  const std::string piece(997, 'a');
  size_t fed = 0;
  while (fed < 1000000) {
    // After 1003 full pieces 999,991 bytes are in, so the last one is cut to 9 bytes to land on
    // exactly a million.
    const size_t n = std::min(piece.size(), 1000000 - fed);
    hash.Update(reinterpret_cast<const uint8_t*>(piece.data()), n);
    fed += n;
  }
  EXPECT_EQ(hash.FinishHex(), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(ProductionRecordTest, LineHoldsEveryColumnInHeaderOrder) {
  const std::string header = ProductionRecordHeader();
  EXPECT_EQ(header,
            "Time,Command,Profile,Location,Serial Before,Firmware Before,Serial After,"
            "Firmware After,Bin File,Bin SHA-256,Result Code,Result Text,Duration ms,Station,Unit "
            "ID\r\n");
  const std::string line = FormatProductionRecord(SampleRecord());
  EXPECT_EQ(line,
            "2026-03-07T09:05:02,-w,Flash.ini,2-1.4,2c7e86200001,0100,2c7e86200001,0129,fw.bin," +
                std::string(64, 'a') +
                ",0,PASS,1234,line-3,0b5e7c1e-2f3a-4d6b-9c8d-7e6f5a4b3c2d\r\n");
  std::vector<std::string> fields;
  // The CR LF is cut off first: the splitter is given one line without its terminator.
  ASSERT_TRUE(SplitCsvLine(line.substr(0, line.size() - 2), &fields));
  EXPECT_EQ(fields.size(), static_cast<size_t>(kProductionRecordColumns));
}

TEST(ProductionRecordTest, FieldsThatNeedItAreQuotedAndMessagesStayOnOneLine) {
  // Each text is paired with its form in the file. A comma, a quote, a line break or outer spaces
  // bring on quoting, and inner quotes are doubled; an empty text stays empty, without quotes.
  struct Case {
    const char* text;
    const char* field;
  } cases[] = {{"plain.bin", "plain.bin"},
               {"a,b.bin", "\"a,b.bin\""},
               {"say \"hi\".bin", "\"say \"\"hi\"\".bin\""},
               {"two\nlines", "\"two\nlines\""},
               {" padded ", "\" padded \""},
               {"", ""}};
  for (const Case& c : cases) EXPECT_EQ(CsvField(c.text), c.field) << c.text;

  ProductionRecord r = SampleRecord();
  r.resultCode = 41511;  // its text holds an empty line
  r.binName = "fw, final.bin";
  const std::string line = FormatProductionRecord(r);
  EXPECT_NE(line.find(",\"fw, final.bin\","), std::string::npos) << line;
  EXPECT_NE(line.find(",41511,Detect Device Fail! Please Insert HUB.,1234,"), std::string::npos)
      << line;
  // This counts CR LF only. A bare LF left in the message would be caught by the exact text
  // compared above.
  EXPECT_EQ(Lines(line).size(), 1u);
  // What the database sender reads back is what went in.
  std::vector<std::string> fields;
  ASSERT_TRUE(SplitCsvLine(line.substr(0, line.size() - 2), &fields));
  ASSERT_EQ(fields.size(), static_cast<size_t>(kProductionRecordColumns));
  // Counted from 0, column 8 is the bin file; its comma did not shift the columns.
  EXPECT_EQ(fields[8], "fw, final.bin");
  for (const Case& c : cases) {
    // Each text is used twice, so it is read both before a comma and at the end of the line. The
    // empty one gives just ",", which must come back as two empty fields. The vector is reused, so
    // a split has to replace what it held.
    ASSERT_TRUE(SplitCsvLine(CsvField(c.text) + "," + CsvField(c.text), &fields)) << c.text;
    EXPECT_EQ(fields, (std::vector<std::string>{c.text, c.text}));
  }
  // A quote that is never closed is an error, not a field that runs to the end of the line.
  EXPECT_FALSE(SplitCsvLine("\"open,field", &fields));
}

// An operator's stop keeps the code of the step it ended (scripts read the
// code), and its text says it was a stop.
TEST(ProductionRecordTest, AStopByTheOperatorIsToldApartFromAFault) {
  ProductionRecord r = SampleRecord();
  r.resultCode = 41706;
  r.stoppedByOperator = true;
  EXPECT_NE(FormatProductionRecord(r).find(
                ",41706,Stopped by the operator: Update Flash Data Fail!,1234,"),
            std::string::npos)
      << FormatProductionRecord(r);
  // The stop flag is still set here: code 0 reads as a plain PASS all the same.
  r.resultCode = 0;
  EXPECT_NE(FormatProductionRecord(r).find(",0,PASS,"), std::string::npos);
}

TEST(ProductionRecordTest, HeaderOnlyInAnEmptyFileAndEachAppendAddsItsLines) {
  testing_support::TempFolder folder;
  // The probe comes before the first append, so whatever it does in the folder must not keep the
  // header from being written.
  ASSERT_TRUE(ProductionRecordWritable(folder.path()));
  ASSERT_TRUE(AppendProductionRecords(folder.path(), {SampleRecord()}, nullptr));
  ProductionRecord second = SampleRecord();
  second.location = "3-2";
  ASSERT_TRUE(AppendProductionRecords(folder.path(), {second, second}, nullptr));
  const std::vector<std::string> lines = Lines(folder.ReadText(kProductionRecordFileName));
  // One header, one line from the first append and two from the second; identical records are not
  // merged.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0] + "\r\n", ProductionRecordHeader());
  EXPECT_EQ(lines[3] + "\r\n", FormatProductionRecord(second));

  // A file emptied by hand gets its header again.
  folder.WriteText(kProductionRecordFileName, "");
  ASSERT_TRUE(AppendProductionRecords(folder.path(), {second}, nullptr));
  EXPECT_EQ(folder.ReadText(kProductionRecordFileName),
            ProductionRecordHeader() + FormatProductionRecord(second));
}

TEST(ProductionRecordTest, RecordThatCannotBeWrittenFailsAndLeavesNothing) {
  testing_support::TempFolder folder;
  // A folder in the file's place cannot be written, not even by root.
  ASSERT_EQ(mkdir((folder / kProductionRecordFileName).c_str(), 0755), 0);
  EXPECT_FALSE(ProductionRecordWritable(folder.path()));
  std::string error;
  EXPECT_FALSE(AppendProductionRecords(folder.path(), {SampleRecord()}, &error));
  EXPECT_NE(error, "");
  EXPECT_FALSE(ProductionRecordWritable(folder.path() + "missing/"));
  EXPECT_FALSE(AppendProductionRecords(folder.path() + "missing/", {SampleRecord()}, nullptr));
}

TEST(ProductionRecordTest, UnitIdsAreRandomUuids) {
  const std::string a = NewUnitId(), b = NewUnitId();
  EXPECT_NE(a, b);
  for (const std::string& id : {a, b}) {
    ASSERT_EQ(id.size(), 36u) << id;
    // Hyphens take up positions 8, 13, 18 and 23, so 14 opens the third group and 19 the fourth,
    // whose first digit carries the variant: 8, 9, a or b, in lower case.
    EXPECT_EQ(id[14], '4') << id;  // version 4
    EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;
  }
}

TEST(ProductionRecordTest, StationsAppendingAtOnceNeverInterleaveALine) {
  testing_support::TempFolder folder;
  constexpr int kStations = 4;
  constexpr int kLines = 150;
  std::vector<pid_t> children;
  for (int station = 0; station < kStations; ++station) {
    // Real processes, not threads: a mutex in the library's memory would not hold them apart.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ProductionRecord r = SampleRecord();
      // Long lines make a torn write likely if appends were not whole.
      r.binName = std::string(3000, static_cast<char>('A' + station));
      bool ok = true;
      for (int i = 0; i < kLines; ++i) {
        r.durationMs = static_cast<uint32_t>(i);
        // The append stands first in the condition, so one failure is remembered without skipping
        // the appends after it.
        ok = AppendProductionRecords(folder.path(), {r}, nullptr) && ok;
      }
      // The child must end here. Returning would run the rest of the test a second time, and a
      // normal exit could flush output buffers copied from the parent.
      _exit(ok ? 0 : 1);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  const std::vector<std::string> lines = Lines(folder.ReadText(kProductionRecordFileName));
  // 601 lines; a second header from stations racing to create the file would make one more.
  ASSERT_EQ(lines.size(), 1u + kStations * kLines);
  EXPECT_EQ(lines[0] + "\r\n", ProductionRecordHeader());
  int perStation[kStations] = {};
  for (size_t i = 1; i < lines.size(); ++i) {
    // The character after "0129," is the first of the bin name, the letter that tells which
    // station wrote the line.
    const char station = lines[i][lines[i].find("0129,") + 5];
    ASSERT_GE(station, 'A');
    ASSERT_LT(station, 'A' + kStations);
    ProductionRecord r = SampleRecord();
    r.binName = std::string(3000, station);
    // Stations may alternate in any order, but each one's durations must run 0, 1, 2 and so on. A
    // lost, repeated or swapped line breaks the count from there on.
    r.durationMs = static_cast<uint32_t>(perStation[station - 'A']++);
    EXPECT_EQ(lines[i] + "\r\n", FormatProductionRecord(r)) << "line " << i;
  }
}

// Units of several threads (the gang, the station's slots) write at once: every
// line lands once, whole, with an id of its own, and the kept lines of a
// failing file come back in their order.
TEST(RecordStoreTest, UnitsOfSeveralThreadsAreEachWrittenOnce) {
  testing_support::TempFolder folder;
  constexpr int kThreads = 4;
  constexpr int kUnits = 25;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is captured by value because the loop goes on changing it; the folder can
    // be a reference since the threads are joined before it goes.
    threads.emplace_back([&folder, t] {
      for (int u = 0; u < kUnits; ++u) {
        ProductionRecord r = SampleRecord();
        // Station and unit ID are left empty for the writer to fill in; columns 13 and 14 are
        // checked for them below.
        r.station.clear();
        r.unitId.clear();
        r.location = std::to_string(t) + "-" + std::to_string(u);
        const RecordOutcome outcome = WriteProductionRecords(folder.path(), {r}, true);
        EXPECT_TRUE(outcome.written);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  const std::vector<std::string> lines = Lines(folder.ReadText(kProductionRecordFileName));
  ASSERT_EQ(lines.size(), 1u + kThreads * kUnits);
  std::set<std::string> ids, locations;
  for (size_t i = 1; i < lines.size(); ++i) {
    std::vector<std::string> fields;
    ASSERT_TRUE(SplitCsvLine(lines[i], &fields));
    ASSERT_EQ(fields.size(), static_cast<size_t>(kProductionRecordColumns)) << lines[i];
    EXPECT_EQ(fields[13], ProductionRecordStation());
    ids.insert(fields[14]);
    locations.insert(fields[3]);
  }
  // With 100 record lines in the file, 100 different locations mean that no unit was lost or
  // written twice, and 100 different IDs that no two units share one.
  EXPECT_EQ(ids.size(), static_cast<size_t>(kThreads * kUnits));
  EXPECT_EQ(locations.size(), static_cast<size_t>(kThreads * kUnits));
}
