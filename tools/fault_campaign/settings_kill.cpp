#include "tools/fault_campaign/settings_kill.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "config/settings_file.h"
#include "tools/fault_campaign/operations.h"

namespace campaign {
namespace {

constexpr int kEntries = 300;
constexpr char kSection[] = "Ambrevo Config";
constexpr char kCounter[] = "Saves";

std::vector<std::string> Lines(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

bool IsCounterLine(const std::string& line) {
  return line.rfind(std::string(kCounter) + "=", 0) == 0;
}

// The child: saves the settings again and again, each save with a new counter, telling the
// parent through the pipe each time it starts one.
[[noreturn]] void SaveForever(const std::string& folder, int pipeOut) {
  for (uint64_t i = 1;; ++i) {
    LoadSettingsFileFrom(folder);
    g_pSettingsIni->SetString(kSection, kCounter, std::to_string(i), true);
    const char mark = 'x';
    if (::write(pipeOut, &mark, 1) != 1) ::_exit(2);
    SaveSettingsFile();
  }
}

}  // namespace

bool RunSettingsKills(uint32_t count, uint64_t seed, const std::string& workDir, Row* row,
                      std::vector<std::string>* violations, std::string* error) {
  const std::string folder = workDir + "/settings/";
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  {
    std::ofstream out(folder + "config.ini", std::ios::binary);
    out << "[" << kSection << "]\r\nIC Type=Flash.ini\r\n" << kCounter << "=0\r\n";
    out << "[Ambrevo Log]\r\nLogCategory=2\r\n[Station]\r\n";
    for (int i = 0; i < kEntries; ++i) out << "Entry " << i << "=value of entry " << i << "\r\n";
  }
  // One save first, so that the file is in the form every later save writes.
  LoadSettingsFileFrom(folder);
  SaveSettingsFile();
  std::vector<std::string> baseline = Lines(folder + "config.ini");
  baseline.erase(std::remove_if(baseline.begin(), baseline.end(), IsCounterLine), baseline.end());
  if (baseline.size() < kEntries) {
    *error = "the settings file was not written";
    return false;
  }

  for (uint32_t i = 0; i < count; ++i) {
    int fds[2];
    if (::pipe(fds) != 0) {
      *error = "no pipe";
      return false;
    }
    const pid_t child = ::fork();
    if (child < 0) {
      *error = "no fork";
      return false;
    }
    if (child == 0) {
      ::close(fds[0]);
      SaveForever(folder, fds[1]);
    }
    ::close(fds[1]);
    // Let 1 to 4 saves begin, then kill the child at once, in the middle of whatever it does.
    const uint64_t saves = 1 + Mix(seed + i) % 4;
    char mark;
    for (uint64_t n = 0; n < saves && ::read(fds[0], &mark, 1) == 1; ++n) {
    }
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(fds[0]);

    row->schedules += 1;
    row->struck += 1;
    row->failed += 1;
    std::vector<std::string> lines = Lines(folder + "config.ini");
    const auto counters = std::count_if(lines.begin(), lines.end(), IsCounterLine);
    lines.erase(std::remove_if(lines.begin(), lines.end(), IsCounterLine), lines.end());
    if (lines != baseline || counters != 1) {
      row->violations += 1;
      violations->push_back("settings save, killed | kill " + std::to_string(i) +
                            " | the file holds " + std::to_string(lines.size() + counters) +
                            " lines instead of " + std::to_string(baseline.size() + 1));
      // Start the next kill from a whole file again.
      std::ofstream out(folder + "config.ini", std::ios::binary | std::ios::trunc);
      for (const std::string& line : baseline) out << line << "\n";
      out << kCounter << "=0\r\n";
    } else {
      row->recovered += 1;
    }
    // A killed save leaves its unfinished temporary file beside the settings file.
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      if (entry.path().filename() != "config.ini") std::filesystem::remove(entry.path());
    }
  }
  return true;
}

}  // namespace campaign
