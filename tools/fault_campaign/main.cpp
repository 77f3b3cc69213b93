// fault-campaign: runs the seeded fault campaign and prints its table.
//
//   fault-campaign [--seed N] [--per-operation N] [--positions N] [--settings-kills N] [--slice]
//                  [--only TEXT] [--work-dir DIR] [--library-dir DIR] [--markdown FILE]
//
// Exit status: 0 no violation, 1 violations (listed), 2 the campaign could not run.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/files.h"
#include "tools/fault_campaign/campaign.h"

namespace {

// Every wait of the flows passes at once; time only moves forward.
class CampaignClock final : public platform::Clock {
 public:
  uint32_t TickMs() override { return static_cast<uint32_t>(now_.load()); }
  void SleepMs(uint32_t ms) override { now_ += ms; }
  platform::LocalTime Now() override { return platform::LocalTime{2026, 1, 1, 8, 0, 0}; }

 private:
  std::atomic<uint64_t> now_{1000};
};

std::string Rate(uint64_t part, uint64_t whole) {
  if (whole == 0) return "-";
  char text[32];
  std::snprintf(text, sizeof text, "%.2g %%",
                100.0 * static_cast<double>(part) / static_cast<double>(whole));
  return text;
}

std::string Table(const campaign::Report& report, const campaign::Options& o) {
  std::ostringstream t;
  t << "| operation | schedules | fault struck | succeeded | failed | recovered by a second run "
       "| violations | erases cut | tag from a cut erase | seconds |\n"
       "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n";
  campaign::Row total;
  for (const campaign::Row& r : report.rows) {
    t << "| " << r.operation << " | " << r.schedules << " | " << r.struck << " | " << r.succeeded
      << " | " << r.failed << " | " << r.recovered << " | " << r.violations << " | " << r.erasesCut
      << " | " << r.cutEraseTags << " | " << static_cast<uint64_t>(r.seconds + 0.5) << " |\n";
    total.schedules += r.schedules;
    total.struck += r.struck;
    total.succeeded += r.succeeded;
    total.failed += r.failed;
    total.recovered += r.recovered;
    total.violations += r.violations;
    total.erasesCut += r.erasesCut;
    total.cutEraseTags += r.cutEraseTags;
  }
  t << "| **all** | **" << total.schedules << "** | " << total.struck << " | " << total.succeeded
    << " | " << total.failed << " | " << total.recovered << " | **" << total.violations << "** | "
    << total.erasesCut << " | " << total.cutEraseTags << " | "
    << static_cast<uint64_t>(report.seconds + 0.5) << " |\n\n";
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.0f", report.seconds);
  t << "Seed " << o.seed << (o.slice ? ", slice" : "") << ", " << seconds << " s.\n\n";
  // One line per class of outcome, over every row.
  const uint64_t n = total.schedules;
  t << "- succeeded: " << total.succeeded << " of " << n << " schedules ("
    << Rate(total.succeeded, n) << ")\n";
  t << "- failed, then put right by a fault-free second run: " << total.recovered << " ("
    << Rate(total.recovered, n) << ")\n";
  t << "- failed, and not put right by a second run: " << total.failed - total.recovered << " ("
    << Rate(total.failed - total.recovered, n) << ")\n";
  t << "- violations: " << total.violations << " (" << Rate(total.violations, n) << ")\n";
  t << "- a valid tag made by the undefined cells of an erase that power cut short, not a "
       "violation: "
    << total.cutEraseTags << " in " << total.erasesCut << " erases cut short ("
    << Rate(total.cutEraseTags, total.erasesCut) << " of them)\n";
  for (const std::string& v : report.violations) t << "\n- violation: " << v;
  for (const std::string& v : report.cutEraseTags) t << "\n- tag from a cut erase: " << v;
  if (!report.violations.empty() || !report.cutEraseTags.empty()) t << "\n";
  return t.str();
}

bool InFolder(const std::string& programFolder, const std::string& folder) {
  std::error_code error;
  return std::filesystem::equivalent(programFolder, folder, error);
}

// Copies this program into `folder` and runs the copy there with the same arguments and that
// work folder; its exit status, or 2 when it could not run.
int RunCopyIn(const std::string& folder, int argc, char** argv) {
  const std::string copy = folder + "/fault-campaign";
  std::error_code error;
  std::filesystem::copy_file("/proc/self/exe", copy,
                             std::filesystem::copy_options::overwrite_existing, error);
  if (error) {
    std::fprintf(stderr, "fault-campaign: cannot copy itself to %s: %s\n", copy.c_str(),
                 error.message().c_str());
    return 2;
  }
  std::vector<char*> arguments;
  std::string workDirOption = "--work-dir";
  std::string workDir = folder;
  arguments.push_back(const_cast<char*>(copy.c_str()));
  for (int i = 1; i < argc; ++i) arguments.push_back(argv[i]);
  // Given last, it wins over one given before.
  arguments.push_back(workDirOption.data());
  arguments.push_back(workDir.data());
  arguments.push_back(nullptr);
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child < 0) {
    std::perror("fault-campaign: fork");
    return 2;
  }
  if (child == 0) {
    ::execv(copy.c_str(), arguments.data());
    std::perror("fault-campaign: exec");
    ::_exit(2);
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return 2;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 2;
}

bool Number(const char* text, uint64_t* out) {
  char* end = nullptr;
  *out = std::strtoull(text, &end, 0);
  return end != text && *end == '\0';
}

}  // namespace

int main(int argc, char** argv) {
  campaign::Options o;
  o.libraryDir = AMBREVO_BIN_DIR;
  std::string markdown;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool hasValue = i + 1 < argc;
    uint64_t n = 0;
    if (a == "--slice") {
      o.slice = true;
      o.perOperation = 8;
      o.positions = 8;
      o.settingsKills = 8;
    } else if (a == "--seed" && hasValue && Number(argv[i + 1], &n)) {
      o.seed = n;
      ++i;
    } else if (a == "--per-operation" && hasValue && Number(argv[i + 1], &n)) {
      o.perOperation = static_cast<uint32_t>(n);
      ++i;
    } else if (a == "--positions" && hasValue && Number(argv[i + 1], &n)) {
      o.positions = static_cast<uint32_t>(n);
      ++i;
    } else if (a == "--settings-kills" && hasValue && Number(argv[i + 1], &n)) {
      o.settingsKills = static_cast<uint32_t>(n);
      ++i;
    } else if (a == "--only" && hasValue) {
      o.only = argv[++i];
    } else if (a == "--work-dir" && hasValue) {
      o.workDir = argv[++i];
    } else if (a == "--library-dir" && hasValue && argv[i + 1][0] != '\0') {
      // The binding joins folder and file name as they stand; a folder typed without its
      // final slash is still that folder.
      o.libraryDir = argv[++i];
      if (o.libraryDir.back() != '/') o.libraryDir += '/';
    } else if (a == "--markdown" && hasValue) {
      markdown = argv[++i];
    } else {
      std::fprintf(stderr, "fault-campaign: unknown or incomplete argument %s\n", a.c_str());
      return 2;
    }
  }
  bool ownWorkDir = false;
  if (o.workDir.empty()) {
    // The bench rewrites its files on every call; memory-backed when the machine offers it.
    char pattern[] = "/dev/shm/fault-campaign.XXXXXX";
    char fallback[] = "/tmp/fault-campaign.XXXXXX";
    const char* made = ::mkdtemp(pattern);
    if (made == nullptr) made = ::mkdtemp(fallback);
    if (made == nullptr) {
      std::perror("fault-campaign: mkdtemp");
      return 2;
    }
    o.workDir = made;
    ownWorkDir = true;
  }
  // The operations write their production record into the program folder, the folder of the
  // running binary. The campaign runs as a copy of itself in its work folder, so that what a
  // run writes stays there and goes with it, and the build folder gains nothing.
  if (!InFolder(platform::ProgramFolder(), o.workDir)) {
    const int status = RunCopyIn(o.workDir, argc, argv);
    if (ownWorkDir) std::filesystem::remove_all(o.workDir);
    return status;
  }
  setenv("QSHUB_BENCH", (o.workDir + "/bench").c_str(), 1);

  // The operations print their console lines; the campaign's own output is its table.
  std::fflush(stdout);
  const int table = ::dup(STDOUT_FILENO);
  const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (table < 0 || null < 0 || ::dup2(null, STDOUT_FILENO) < 0) {
    std::perror("fault-campaign: stdout");
    return 2;
  }
  ::close(null);

  CampaignClock clock;
  platform::SetClock(&clock);
  campaign::Report report;
  std::string error;
  const bool ran = campaign::RunCampaign(o, &report, &error);
  platform::SetClock(nullptr);
  if (ownWorkDir) std::filesystem::remove_all(o.workDir);

  const std::string text = Table(report, o);
  if (::write(table, text.data(), text.size()) < 0) return 2;
  if (!markdown.empty()) std::ofstream(markdown, std::ios::binary) << text;
  if (!ran) {
    std::fprintf(stderr, "fault-campaign: %s\n", error.c_str());
    return 2;
  }
  for (const campaign::Row& r : report.rows) {
    if (r.violations != 0) return 1;
  }
  return 0;
}
