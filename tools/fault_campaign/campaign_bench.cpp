#include "tools/fault_campaign/campaign_bench.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace campaign {
namespace {

std::string HubFile(const std::string& dir, int hub, const char* medium) {
  return dir + "/hub" + std::to_string(hub) + "." + medium;
}

bool WriteAt(const std::string& path, uint32_t offset, const Bytes& bytes, uint32_t fileSize,
             uint8_t fill) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  struct stat st;
  bool ok = ::fstat(fd, &st) == 0;
  if (ok && static_cast<uint64_t>(st.st_size) != fileSize) {
    const Bytes blank(fileSize, fill);
    ok = ::ftruncate(fd, 0) == 0 &&
         ::pwrite(fd, blank.data(), blank.size(), 0) == static_cast<ssize_t>(blank.size());
  }
  ok = ok && ::pwrite(fd, bytes.data(), bytes.size(), offset) == static_cast<ssize_t>(bytes.size());
  ::close(fd);
  return ok;
}

Bytes ReadAt(const std::string& path, uint32_t offset, uint32_t n) {
  Bytes bytes(n, 0);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  const bool ok = ::pread(fd, bytes.data(), n, offset) == static_cast<ssize_t>(n);
  ::close(fd);
  return ok ? bytes : Bytes{};
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The value of `key` in bench.ini, or false when the key is gone.
bool ValueOf(const std::string& ini, const std::string& key, std::string* value) {
  std::istringstream lines(ini);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind(key + "=", 0) == 0) {
      *value = line.substr(key.size() + 1);
      return true;
    }
  }
  return false;
}

}  // namespace

CampaignBench::CampaignBench(std::string dir) : dir_(std::move(dir)) {
  ::mkdir(dir_.c_str(), 0755);
}

std::string CampaignBench::IniText(bool scaler, const std::vector<Fault>& faults, uint64_t seed,
                                   bool log) {
  std::ostringstream text;
  text << "[Bench]\nResetAbsentMs=0\nQuickResetAbsentMs=0\nEraseMs=0\nSpiEraseMs=0\n"
       << "SpiWriteMs=0\nSeed=" << seed << "\nLog=" << (log ? 1 : 0) << "\n";
  text << "\n[Hub 0]\nPID=0x8620\nFlashSize=0x4000\nCodeSize=0x4000\nScaler=" << (scaler ? 1 : 0)
       << "\n";
  for (const Fault& f : faults) text << f.key << "=" << f.value << "\n";
  text << "\n[Hub 1]\nPID=0x8621\nFlashSize=0x4000\nCodeSize=0x4000\n";
  return text.str();
}

bool CampaignBench::Reset(const Media& media, bool scaler, const std::vector<Fault>& faults,
                          uint64_t seed, bool log, std::string* error) {
  std::remove((dir_ + "/bench.log").c_str());
  {
    std::ofstream ini(dir_ + "/bench.ini", std::ios::binary | std::ios::trunc);
    ini << IniText(scaler, faults, seed, log);
    if (!ini) {
      *error = "cannot write " + dir_ + "/bench.ini";
      return false;
    }
  }
  // Without a state file a hub powers on afresh at its next call, booting from the flash
  // written here.
  std::remove(HubFile(dir_, 0, "state").c_str());
  bool ok = WriteAt(HubFile(dir_, 0, "flash"), 0, media.flash, kFlashSize, 0xFF) &&
            WriteAt(HubFile(dir_, 0, "eeprom"), 0, media.eeprom, 128, 0xFF) &&
            WriteAt(HubFile(dir_, 0, "efuse"), 0, media.efuse, 40, 0x00);
  if (ok && scaler) {
    ok = WriteAt(HubFile(dir_, 0, "spi"), 0, media.spiBoot, qshub::emu::kSpiSize, 0xFF) &&
         WriteAt(HubFile(dir_, 0, "spi"), kSpiUserFrom, media.spiUser, qshub::emu::kSpiSize, 0xFF);
  }
  if (ok && !bystanderWritten_) {
    std::remove(HubFile(dir_, 1, "state").c_str());
    bystanderFlash_ = qshub::emu::MakeFirmwareImage(kFlashSize, 0x0777, 9, kFlashSize - 256);
    bystanderEeprom_ = Bytes(128, 0x5A);
    bystanderEfuse_ = Bytes(40, 0x11);
    ok = WriteAt(HubFile(dir_, 1, "flash"), 0, bystanderFlash_, kFlashSize, 0xFF) &&
         WriteAt(HubFile(dir_, 1, "eeprom"), 0, bystanderEeprom_, 128, 0xFF) &&
         WriteAt(HubFile(dir_, 1, "efuse"), 0, bystanderEfuse_, 40, 0x00);
    bystanderWritten_ = ok;
  }
  if (!ok) *error = "cannot write the media of " + dir_;
  return ok;
}

bool CampaignBench::ClearFaults(bool scaler, uint64_t seed, std::string* error) {
  {
    std::ofstream ini(dir_ + "/bench.ini", std::ios::binary | std::ios::trunc);
    ini << IniText(scaler, {}, seed, false);
    if (!ini) {
      *error = "cannot write " + dir_ + "/bench.ini";
      return false;
    }
  }
  qshub::emu::HubSnapshot hub;
  if (!HubSnapshot(&hub)) {
    *error = "cannot read the bench";
    return false;
  }
  if (hub.on_bus) return true;
  qshub::emu::Bench bench(dir_);
  return bench.Plug(0, true, error);
}

bool CampaignBench::FaultStillPending(const Fault& fault) {
  std::string now;
  if (!ValueOf(ReadText(dir_ + "/bench.ini"), fault.key, &now)) return false;
  const bool counted = fault.key.rfind("Fail.", 0) == 0 || fault.key.rfind("Corrupt.", 0) == 0;
  if (!counted) return true;
  // "n after k" loses its "after" once k calls passed, then counts n down.
  if (now.find("after") != std::string::npos) return true;
  const size_t after = fault.value.find(" after ");
  return now == fault.value.substr(0, after);
}

Media CampaignBench::Read(bool scaler) {
  Media m;
  m.flash = ReadAt(HubFile(dir_, 0, "flash"), 0, kFlashSize);
  m.eeprom = ReadAt(HubFile(dir_, 0, "eeprom"), 0, 128);
  m.efuse = ReadAt(HubFile(dir_, 0, "efuse"), 0, 40);
  if (scaler) {
    m.spiBoot = ReadAt(HubFile(dir_, 0, "spi"), 0, kSpiBootSize);
    m.spiUser = ReadAt(HubFile(dir_, 0, "spi"), kSpiUserFrom, kSpiUserSize);
  }
  return m;
}

bool CampaignBench::HubSnapshot(qshub::emu::HubSnapshot* hub) {
  qshub::emu::Bench bench(dir_);
  std::vector<qshub::emu::HubSnapshot> hubs;
  std::string error;
  if (!bench.Snapshot(&hubs, nullptr, &error) || hubs.empty()) return false;
  *hub = hubs[0];
  return true;
}

bool CampaignBench::BystanderUntouched() {
  return ReadAt(HubFile(dir_, 1, "flash"), 0, kFlashSize) == bystanderFlash_ &&
         ReadAt(HubFile(dir_, 1, "eeprom"), 0, 128) == bystanderEeprom_ &&
         ReadAt(HubFile(dir_, 1, "efuse"), 0, 40) == bystanderEfuse_;
}

std::vector<std::string> CampaignBench::LogLines() {
  std::vector<std::string> lines;
  std::istringstream text(ReadText(dir_ + "/bench.log"));
  std::string line;
  while (std::getline(text, line)) lines.push_back(line);
  return lines;
}

}  // namespace campaign
