/*
 * Prepares the folder an emulated bench runs in and reads back what a run left there, working
 * straight on bench.ini, the per-hub media files and bench.log. The layout has to be set before
 * Reset and kept until the results are read, because TargetHubs turns it into the order that ties
 * index i of every vector here to a hub number. Reset writes the configuration, the faults and the
 * media; afterwards FaultStillPending, Read and CutErases judge the run from the files.
 * FaultStillPending must be asked before ClearFaults, which rewrites bench.ini without faults.
 */
#include "tools/fault_campaign/campaign_bench.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "protocol/protocol.h"

namespace campaign {
namespace {

std::string HubFile(const std::string& dir, int hub, const char* medium) {
  return dir + "/hub" + std::to_string(hub) + "." + medium;
}

// Overlays `bytes` at `offset` in a file of exactly `fileSize` bytes. A file of another size, a
// new one included, is first rebuilt full of `fill`; one of the right size keeps everything
// outside the written range.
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
  // A short write counts as a failure, just like an error.
  ok = ok && ::pwrite(fd, bytes.data(), bytes.size(), offset) == static_cast<ssize_t>(bytes.size());
  ::close(fd);
  return ok;
}

// Gives all `n` bytes or none: a missing file or a short read yields an empty vector, which
// callers can tell from real content by its size.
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

std::string Lower(std::string text) {
  // The cast to unsigned char is needed because tolower is undefined for negative values other
  // than EOF.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The value of `key` in hub `hub`'s section of bench.ini, or false when the key is gone.
bool ValueOf(const std::string& ini, int hub, const std::string& key, std::string* value) {
  // Spelled in lower case because section lines are lowered before the comparison, so the "[Hub
  // 2]" that IniText writes matches "[hub 2]". Keys are compared with their case as it stands.
  const std::string section = "[hub " + std::to_string(hub) + "]";
  std::istringstream lines(ini);
  std::string line;
  bool inSection = false;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line[0] == '[') {
      inSection = Lower(line) == section;
    } else if (inSection && line.rfind(key + "=", 0) == 0) {
      *value = line.substr(key.size() + 1);
      return true;
    }
  }
  return false;
}

}  // namespace

std::vector<int> TargetHubs(uint32_t targets) {
  // Number 1 is left out because it is the bystander's: three targets give 0, 2, 3. More than
  // kMaxTargets are cut to eight; at least one is expected, since IniText takes the last element.
  static const int kNumbers[kMaxTargets] = {0, 2, 3, 4, 5, 6, 7, 8};
  return std::vector<int>(kNumbers, kNumbers + std::min(targets, kMaxTargets));
}

CampaignBench::CampaignBench(std::string dir) : dir_(std::move(dir)) {
  ::mkdir(dir_.c_str(), 0755);
}

std::string CampaignBench::IniText(const std::vector<Fault>& faults, uint64_t seed, bool log) {
  std::ostringstream text;
  text << "[Bench]\nResetAbsentMs=0\nQuickResetAbsentMs=0\nEraseMs=0\nSpiEraseMs=0\n"
       << "SpiWriteMs=0\nSeed=" << seed << "\nLog=" << (log ? 1 : 0) << "\n";
  const std::vector<int> targets = TargetHubs(layout_.targets);
  // With a single target the highest target is hub 0, so the loop is stretched to hub 1 to get the
  // bystander's section written too.
  const int last = targets.back() > kBystander ? targets.back() : kBystander;
  for (int hub = 0; hub <= last; ++hub) {
    if (hub == kBystander) {
      text << "\n[Hub 1]\nPID=0x8621\nFlashSize=0x4000\nCodeSize=0x4000\n";
      continue;
    }
    if (std::find(targets.begin(), targets.end(), hub) == targets.end()) continue;
    text << "\n[Hub " << hub << "]\nPID=0x8620\nFlashSize=0x4000\nCodeSize=0x4000\n";
    if (hub == 0) text << "Scaler=" << (layout_.scaler ? 1 : 0) << "\n";
    // Hubs updated in a row are told apart by this byte; each carries its own.
    if (targets.size() > 1) text << "IdByte=0x" << std::hex << 0xA1 + hub << std::dec << "\n";
    // The layout's keys must end with a newline, or the first fault would be glued to their last
    // line. A fault whose hub is not under test matches no section and is not written.
    text << layout_.targetKeys;
    for (const Fault& f : faults) {
      if (f.hub == hub) text << f.key << "=" << f.value << "\n";
    }
  }
  return text.str();
}

bool CampaignBench::Reset(const std::vector<Media>& media, const std::vector<Fault>& faults,
                          uint64_t seed, bool log, std::string* error) {
  const std::vector<int> targets = TargetHubs(layout_.targets);
  if (media.size() != targets.size()) {
    *error = "the media of " + std::to_string(media.size()) + " hubs for " +
             std::to_string(targets.size()) + " hubs under test";
    return false;
  }
  // The old log goes first, so that LogLines and CutErases see only calls made after this reset.
  std::remove((dir_ + "/bench.log").c_str());
  {
    std::ofstream ini(dir_ + "/bench.ini", std::ios::binary | std::ios::trunc);
    ini << IniText(faults, seed, log);
    if (!ini) {
      *error = "cannot write " + dir_ + "/bench.ini";
      return false;
    }
  }
  bool ok = true;
  for (size_t i = 0; i < targets.size() && ok; ++i) {
    const int hub = targets[i];
    const Media& m = media[i];
    // Without a state file a hub powers on afresh at its next call, booting from the flash
    // written here.
    std::remove(HubFile(dir_, hub, "state").c_str());
    ok = WriteAt(HubFile(dir_, hub, "flash"), 0, m.flash, kFlashSize, 0xFF) &&
         WriteAt(HubFile(dir_, hub, "eeprom"), 0, m.eeprom, 128, 0xFF) &&
         WriteAt(HubFile(dir_, hub, "efuse"), 0, m.efuse, 40, 0x00);
    // The first write brings the SPI file to its full size, so the second finds the size right and
    // lays down the user region without wiping the boot region.
    if (ok && hub == 0 && layout_.scaler) {
      ok = WriteAt(HubFile(dir_, 0, "spi"), 0, m.spiBoot, qshub::emu::kSpiSize, 0xFF) &&
           WriteAt(HubFile(dir_, 0, "spi"), kSpiUserFrom, m.spiUser, qshub::emu::kSpiSize, 0xFF);
    }
  }
  // Written once and then left alone, so a change made by any schedule stays visible to
  // BystanderUntouched. The flag is set only on success, so a failed attempt is repeated at the
  // next Reset.
  if (ok && !bystanderWritten_) {
    std::remove(HubFile(dir_, kBystander, "state").c_str());
    bystanderFlash_ = qshub::emu::MakeFirmwareImage(kFlashSize, 0x0777, 9, kFlashSize - 256);
    bystanderEeprom_ = Bytes(128, 0x5A);
    bystanderEfuse_ = Bytes(40, 0x11);
    ok = WriteAt(HubFile(dir_, kBystander, "flash"), 0, bystanderFlash_, kFlashSize, 0xFF) &&
         WriteAt(HubFile(dir_, kBystander, "eeprom"), 0, bystanderEeprom_, 128, 0xFF) &&
         WriteAt(HubFile(dir_, kBystander, "efuse"), 0, bystanderEfuse_, 40, 0x00);
    bystanderWritten_ = ok;
  }
  if (!ok) *error = "cannot write the media of " + dir_;
  return ok;
}

bool CampaignBench::ClearFaults(uint64_t seed, std::string* error) {
  {
    // The faults have to be gone before the hubs are looked at and plugged in below, and the block
    // closes the file before the bench is opened. Logging goes off too, but bench.log is not
    // removed here.
    std::ofstream ini(dir_ + "/bench.ini", std::ios::binary | std::ios::trunc);
    ini << IniText({}, seed, false);
    if (!ini) {
      *error = "cannot write " + dir_ + "/bench.ini";
      return false;
    }
  }
  std::vector<qshub::emu::HubSnapshot> hubs;
  if (!Snapshots(&hubs)) {
    *error = "cannot read the bench";
    return false;
  }
  const std::vector<int> targets = TargetHubs(layout_.targets);
  qshub::emu::Bench bench(dir_);
  for (size_t i = 0; i < hubs.size(); ++i) {
    // A hub that came back at another place keeps it until its next reset, so the next run
    // would see it move back in the middle: plugged in again, it starts at its own place.
    const bool displaced = hubs[i].state.enum_index >= 0;
    // A hub on the bus at its own place is left as it is. One merely off the bus is plugged in; a
    // displaced one is unplugged first and then plugged in.
    if (hubs[i].on_bus && !displaced) continue;
    if ((displaced && !bench.Plug(targets[i], false, error)) ||
        !bench.Plug(targets[i], true, error)) {
      return false;
    }
  }
  return true;
}

bool CampaignBench::FaultStillPending(const Fault& fault) {
  std::string now;
  // A key that has vanished from its section means the fault was used up.
  if (!ValueOf(ReadText(dir_ + "/bench.ini"), fault.hub, fault.key, &now)) return false;
  // Only the Fail. and Corrupt. keys carry a count; any other key counts as pending for as long as
  // it is in the file.
  const bool counted = fault.key.rfind("Fail.", 0) == 0 || fault.key.rfind("Corrupt.", 0) == 0;
  if (!counted) return true;
  // "n after k" loses its "after" once k calls passed, then counts n down.
  if (now.find("after") != std::string::npos) return true;
  // For a fault given as "2 after 5", a present value of "2" means the calls to skip have passed
  // but none was hit, so it is still pending; "1" means one hit. Without " after ", find returns
  // npos and substr keeps the whole value.
  const size_t after = fault.value.find(" after ");
  return now == fault.value.substr(0, after);
}

// The result has the shape Reset takes. A medium that cannot be read comes back empty with no
// other sign, and `eraseCutLast` stays false, as the media files alone cannot tell it.
std::vector<Media> CampaignBench::Read() {
  std::vector<Media> all;
  for (const int hub : TargetHubs(layout_.targets)) {
    Media m;
    m.flash = ReadAt(HubFile(dir_, hub, "flash"), 0, kFlashSize);
    m.eeprom = ReadAt(HubFile(dir_, hub, "eeprom"), 0, 128);
    m.efuse = ReadAt(HubFile(dir_, hub, "efuse"), 0, 40);
    if (hub == 0 && layout_.scaler) {
      m.spiBoot = ReadAt(HubFile(dir_, 0, "spi"), 0, kSpiBootSize);
      m.spiUser = ReadAt(HubFile(dir_, 0, "spi"), kSpiUserFrom, kSpiUserSize);
    }
    all.push_back(std::move(m));
  }
  return all;
}

bool CampaignBench::Snapshots(std::vector<qshub::emu::HubSnapshot>* hubs) {
  qshub::emu::Bench bench(dir_);
  std::vector<qshub::emu::HubSnapshot> all;
  std::string error;
  if (!bench.Snapshot(&all, nullptr, &error)) return false;
  hubs->clear();
  // Picks the hubs by number, which drops the bystander and puts them in the order of TargetHubs,
  // so that index i is the same hub as in the media. If one is missing the result is false and
  // `hubs` is only partly filled.
  for (const int hub : TargetHubs(layout_.targets)) {
    const auto it = std::find_if(all.begin(), all.end(), [&](const qshub::emu::HubSnapshot& s) {
      return s.config.number == hub;
    });
    if (it == all.end()) return false;
    hubs->push_back(*it);
  }
  return true;
}

// A file that cannot be read gives empty bytes, which differ from the written media and so count
// as touched.
bool CampaignBench::BystanderUntouched() {
  return ReadAt(HubFile(dir_, kBystander, "flash"), 0, kFlashSize) == bystanderFlash_ &&
         ReadAt(HubFile(dir_, kBystander, "eeprom"), 0, 128) == bystanderEeprom_ &&
         ReadAt(HubFile(dir_, kBystander, "efuse"), 0, 40) == bystanderEfuse_;
}

void CampaignBench::CutErases(const std::vector<bool>& cutStruck, std::vector<bool>* cut,
                              std::vector<bool>* last) {
  const std::vector<int> targets = TargetHubs(layout_.targets);
  cut->assign(targets.size(), false);
  last->assign(targets.size(), false);
  std::vector<bool> seen(targets.size(), false);
  // The log is replayed in call order, taking the first three words of a line as hub number, setup
  // packet in hex and result code.
  for (const std::string& line : LogLines()) {
    std::istringstream words(line);
    int hub = -1, rc = -1;
    std::string setupHex;
    words >> hub >> setupHex >> rc;
    const auto target = std::find(targets.begin(), targets.end(), hub);
    // A setup packet is 8 bytes, hence 16 hex digits; lines of another form and lines of other
    // hubs are skipped.
    if (target == targets.end() || setupHex.size() != 16) continue;
    const size_t i = static_cast<size_t>(target - targets.begin());
    if (i >= cutStruck.size() || !cutStruck[i]) continue;
    uint8_t raw[8];
    for (int b = 0; b < 8; ++b)
      raw[b] = static_cast<uint8_t>(std::stoul(setupHex.substr(2 * b, 2), nullptr, 16));
    const std::string name = qshub::protocol::OperationOf(qshub::protocol::DecodeSetup(raw));
    // The call a power loss cut short fails with the hub gone. A hub that leaves the bus
    // fails a call that way too, but after it no call reaches the hub, so a cut can only come
    // before it: the cut is the first call failed that way.
    if (rc == qshub::protocol::kNoDevice && !seen[i]) {
      // Only the first such failure per hub decides. If it is an EraseFlash2, both results become
      // true, and a later successful erase or write clears `last` while `cut` stays true. If it is
      // any other call, both stay false for good.
      seen[i] = true;
      (*cut)[i] = (*last)[i] = name == "EraseFlash2";
    } else if (rc == qshub::protocol::kOk && (name == "EraseFlash2" || name == "WriteFlash2")) {
      // The flash changed again after the cut erase.
      (*last)[i] = false;
    }
  }
}

// Without a log file the text is empty and so is the list, which looks the same as a run that
// logged nothing.
std::vector<std::string> CampaignBench::LogLines() {
  std::vector<std::string> lines;
  std::istringstream text(ReadText(dir_ + "/bench.log"));
  std::string line;
  while (std::getline(text, line)) lines.push_back(line);
  return lines;
}

}  // namespace campaign
