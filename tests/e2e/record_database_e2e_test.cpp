// The production record on PostgreSQL, against a real server that the test
// starts itself: every line of the CSV reaches the table production_record
// exactly once, whatever happens to the server, the password, the table or
// the unit in between; several stations write at once; libpq is mapped only
// where a record database is set.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/bench_fixture.h"
#include "tests/e2e/postgres_fixture.h"
#include "tests/support/firmware_image.h"

using bench_e2e::ChipProfile;
using bench_e2e::EmulatedBench;
using bench_e2e::LastErrorLine;
using pg_e2e::PostgresServer;
using testing_support::FirmwareImage;
using testing_support::ProgramFolder;
using testing_support::ProgramResult;

namespace {

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

std::string Joined(std::vector<std::string> lines) {
  std::sort(lines.begin(), lines.end());
  std::string text;
  for (const std::string& line : lines) text += (text.empty() ? "" : "\n") + line;
  return text;
}

// One station: its own program folder, bench hub and CSV.
struct Station {
  explicit Station(const std::string& settings) {
    folder.WriteText("Flash.ini", ChipProfile("FLASH", "USB", "Flash CodeSize=0x10000\r\n"));
    folder.folder().WriteBytes("fw.bin", FirmwareImage(0x10000, 0x0234, 0xFF00));
    folder.WriteText("config.ini", "[Ambrevo Config]\r\nIni Name=Flash.ini\r\n" + settings);
  }
  // The unit ids of the CSV's lines, sorted, one a line.
  std::string CsvUnitIds() {
    std::vector<std::string> ids;
    std::istringstream in(folder.Exists("Ambrevo-results.csv")
                              ? folder.ReadText("Ambrevo-results.csv")
                              : std::string());
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("Time,", 0) == 0 || line.size() < 40) continue;
      ids.push_back(line.substr(line.size() - 37, 36));  // before the CR
    }
    return Joined(ids);
  }

  ProgramFolder folder;
  EmulatedBench bench{folder};
};

class RecordDatabaseE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.Ready()) << "the test's PostgreSQL server: " << server_.Problem();
    passFile_ = server_.PasswordFile(PostgresServer::kPassword);
  }
  std::unique_ptr<Station> NewStation(const std::string& name, const std::string& extra = "") {
    return std::make_unique<Station>("Record Database=" + server_.Connection() +
                                     "\r\nStation Name=" + name + "\r\n" + extra);
  }
  ProgramResult Run(Station& station, const std::vector<std::string>& arguments) {
    return station.folder.Run(arguments, {station.bench.Environment(), "PGPASSFILE=" + passFile_});
  }
  std::string TableUnitIds(const std::string& station) {
    return server_.Query("SELECT unit_id FROM production_record WHERE station = '" + station +
                         "' ORDER BY unit_id");
  }
  std::string Count() { return server_.Query("SELECT count(*) FROM production_record"); }

  PostgresServer server_;
  std::string passFile_;
};

}  // namespace

TEST_F(RecordDatabaseE2E, EveryLineReachesTheTableOnceAndTheViewsAnswer) {
  auto station = NewStation("line-1");
  for (int unit = 0; unit < 2; ++unit) {
    const ProgramResult r = Run(*station, {"-w", "fw.bin"});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_EQ(r.err, "") << "the line reached the database in the unit's own time";
  }
  station->bench.Emu("unplug", {"0"});
  EXPECT_EQ(Run(*station, {"-w", "fw.bin"}).exitStatus, 39);

  EXPECT_EQ(TableUnitIds("line-1"), station->CsvUnitIds());
  EXPECT_EQ(Count(), "3");
  EXPECT_EQ(server_.Query("SELECT command, profile, location, serial_after, firmware_after, "
                          "bin_file, result_code, result_text FROM production_record "
                          "WHERE result_code = 0 LIMIT 1"),
            "-w|Flash.ini|2-1|2c7e86200001|0234|fw.bin|0|PASS");
  EXPECT_EQ(server_.Query("SELECT sum(units), sum(passed), sum(failed) FROM "
                          "production_units_per_hour WHERE station = 'line-1'"),
            "3|2|1");
  EXPECT_EQ(server_.Query("SELECT result_code, units FROM production_failures_by_code"), "41511|1");
  EXPECT_EQ(server_.Query("SELECT DISTINCT serial, firmware, bin_file FROM "
                          "production_firmware_by_unit"),
            "2c7e86200001|0234|fw.bin");
}

// A bin named in another system's encoding: the server would refuse the
// byte, and with it every line after it; the name goes in with '?' for it.
TEST_F(RecordDatabaseE2E, ANameThatIsNotUtf8HoldsNoLineBack) {
  auto station = NewStation("line-6");
  station->folder.folder().WriteBytes("caf\xe9.bin", FirmwareImage(0x10000, 0x0234, 0xFF00));
  ASSERT_EQ(Run(*station, {"-w", "caf\xe9.bin"}).exitStatus, 0);
  const ProgramResult after = Run(*station, {"-w", "fw.bin"});
  EXPECT_EQ(after.err, "");
  EXPECT_EQ(server_.Query("SELECT bin_file FROM production_record ORDER BY \"time\", bin_file"),
            "caf?.bin\nfw.bin");
  EXPECT_EQ(TableUnitIds("line-6"), station->CsvUnitIds());
}

TEST_F(RecordDatabaseE2E, SeveralStationsWritingAtOnceLoseAndDoubleNothing) {
  constexpr int kStations = 4, kUnits = 3;
  std::vector<std::unique_ptr<Station>> stations;
  for (int s = 0; s < kStations; ++s) stations.push_back(NewStation("st-" + std::to_string(s)));
  std::vector<int> passed(kStations, 0);
  std::vector<std::thread> threads;
  // The table does not exist yet: the stations also race to create it.
  for (int s = 0; s < kStations; ++s) {
    threads.emplace_back([&, s] {
      for (int u = 0; u < kUnits; ++u)
        passed[s] += Run(*stations[s], {"-w", "fw.bin"}).exitStatus == 0;
    });
  }
  for (std::thread& t : threads) t.join();
  for (int s = 0; s < kStations; ++s) {
    EXPECT_EQ(passed[s], kUnits) << s;
    EXPECT_EQ(TableUnitIds("st-" + std::to_string(s)), stations[s]->CsvUnitIds()) << s;
  }
  EXPECT_EQ(Count(), std::to_string(kStations * kUnits));
}

TEST_F(RecordDatabaseE2E, AServerStoppedMidShiftGetsEveryLineWhenItIsBack) {
  auto station = NewStation("line-2");
  ASSERT_EQ(Run(*station, {"-w", "fw.bin"}).exitStatus, 0);
  ASSERT_TRUE(server_.Stop());
  for (int unit = 0; unit < 2; ++unit) {
    const ProgramResult r = Run(*station, {"-w", "fw.bin"});
    // The unit is written and recorded in the CSV: a notice, not a failure.
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_EQ(LastErrorLine(r.err).rfind("record database: not every line is in it yet (", 0), 0u)
        << r.err;
  }
  ASSERT_TRUE(server_.Start());
  EXPECT_EQ(Count(), "1");
  // The next start sends what is left, before any unit.
  const ProgramResult start = Run(*station, {"-h"});
  EXPECT_EQ(start.err, "");
  EXPECT_EQ(Count(), "3");
  ASSERT_EQ(Run(*station, {"-w", "fw.bin"}).exitStatus, 0);
  EXPECT_EQ(TableUnitIds("line-2"), station->CsvUnitIds());
  EXPECT_EQ(Count(), "4");
}

TEST_F(RecordDatabaseE2E, AWrongOrAWrittenPasswordSendsNothingAndLosesNothing) {
  auto station = NewStation("line-3", "\r\n[Ambrevo Log]\r\nLogCategory=3\r\n");
  passFile_ = server_.PasswordFile("wrong");
  ProgramResult r = Run(*station, {"-w", "fw.bin"});
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_TRUE(Contains(r.err, "password authentication failed")) << r.err;

  // A password in config.ini is refused, and it shows nowhere.
  auto written = std::make_unique<Station>("Record Database=" + server_.Connection() +
                                           " password=" + PostgresServer::kPassword +
                                           "\r\nStation Name=line-3b\r\n[Ambrevo Log]\r\n"
                                           "LogCategory=3\r\n");
  r = Run(*written, {"-w", "fw.bin"});
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_TRUE(Contains(r.err, "holds a password, which is not used")) << r.err;
  EXPECT_FALSE(Contains(r.err + r.out, PostgresServer::kPassword));
  EXPECT_FALSE(
      Contains(written->folder.ReadText("Ambrevo-results.csv"), PostgresServer::kPassword));
  const std::string trace = bench_e2e::TraceText(written->folder);
  EXPECT_TRUE(Contains(trace, "holds a password")) << "the trace says why, without it";
  EXPECT_FALSE(Contains(trace, PostgresServer::kPassword));
  EXPECT_EQ(server_.Query("SELECT count(*) FROM pg_tables WHERE tablename = 'production_record'"),
            "0");

  // The right password at the next start: the line that waited goes.
  passFile_ = server_.PasswordFile(PostgresServer::kPassword);
  EXPECT_EQ(Run(*station, {"-h"}).err, "");
  EXPECT_EQ(TableUnitIds("line-3"), station->CsvUnitIds());
  EXPECT_EQ(Count(), "1");
}

TEST_F(RecordDatabaseE2E, ATableOfOtherColumnsIsLeftAloneUntilItIsMended) {
  server_.Query(
      "CREATE TABLE production_record (id serial, note text); "
      "ALTER TABLE production_record OWNER TO station");
  auto station = NewStation("line-4");
  const ProgramResult r = Run(*station, {"-w", "fw.bin"});
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_TRUE(Contains(r.err,
                       "the table production_record exists with other columns (it lacks "
                       "time, command"))
      << r.err;
  EXPECT_EQ(Count(), "0");
  EXPECT_EQ(server_.Query("SELECT count(*) FROM information_schema.columns WHERE table_name = "
                          "'production_record'"),
            "2");

  server_.Query("DROP TABLE production_record");
  EXPECT_EQ(Run(*station, {"-h"}).err, "");
  EXPECT_EQ(TableUnitIds("line-4"), station->CsvUnitIds());
}

// A unit killed after its CSV line and before the send, and a run that sent
// but died before it noted so: the next start sends what is missing, and the
// table keeps one row per line.
TEST_F(RecordDatabaseE2E, AUnitInterruptedBetweenTheCsvAndTheSendIsSentOnce) {
  auto station = NewStation("line-5");
  ASSERT_EQ(Run(*station, {"-w", "fw.bin"}).exitStatus, 0);
  ASSERT_TRUE(server_.Stop());
  const testing_support::StartedProgram started = testing_support::StartProgram(
      station->folder.path() + "ambrevo", {"-w", "fw.bin"},
      {station->bench.Environment(), "PGPASSFILE=" + passFile_}, station->folder.path());
  // Killed as soon as its line is in the CSV, while it waits for the server.
  for (int i = 0; i < 3000 && station->CsvUnitIds().size() < 2 * 36 + 1; ++i) {
    usleep(2000);
  }
  kill(started.pid, SIGKILL);
  testing_support::FinishProgram(started);
  ASSERT_TRUE(server_.Start());
  ASSERT_EQ(station->CsvUnitIds().size(), 2u * 36 + 1) << station->CsvUnitIds();
  EXPECT_EQ(Count(), "1");

  // The note of what was sent is lost as well: everything goes again.
  station->folder.WriteText("Ambrevo-results.sent", "");
  EXPECT_EQ(Run(*station, {"-h"}).err, "");
  EXPECT_EQ(TableUnitIds("line-5"), station->CsvUnitIds());
  EXPECT_EQ(Count(), "2");
}

// The console stays as lean as it was: libpq is loaded only for a station
// that names a record database.
TEST(RecordDatabaseMapping, LibpqIsMappedOnlyWithARecordDatabase) {
  Station plain("");
  ProgramResult r = plain.folder.Run({"-h"}, {"LD_DEBUG=files"});
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_FALSE(Contains(r.err, "libpq")) << r.err;
  Station database("Record Database=host=/nonexistent dbname=factory\r\n");
  r = database.folder.Run({"-h"}, {"LD_DEBUG=files"});
  EXPECT_TRUE(Contains(r.err, "libpq.so.5")) << r.err;
}
