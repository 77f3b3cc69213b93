/*
 * Turns the words of one qshub-emu command line into calls on a Bench and their outcome into text
 * and an exit status. RunEmuCli sends init and replay straight to their handlers, since those
 * create the bench folder; for the other commands it first builds a Bench on the folder, and those
 * that name a hub go through HubCommand and its table. Handlers check their own argument counts
 * and end through Usage (2), Failed (1) or 0. Nothing is kept between commands here: settings,
 * faults and hub states live in the bench folder.
 */
#include "emulator/emu_cli.h"

#include <cstdio>
#include <fstream>
#include <iomanip>
#include <iterator>
#include <sstream>

#include "emulator/bench.h"
#include "emulator/capture_format.h"

namespace qshub::emu {
namespace {

constexpr const char* kUsage =
    "usage: qshub-emu COMMAND DIR ...\n"
    "  init DIR [--hubs N] [--fast] [--blank] [--scaler] [--fw-version V] [--force]\n"
    "  show DIR\n"
    "  plug DIR HUB | unplug DIR HUB\n"
    "  fault DIR HUB OP N             next N calls of QsHub_OP fail (N may be 'always')\n"
    "  fault DIR HUB corrupt OP N     next N read-backs of OP come back with one bit flipped\n"
    "  fault DIR HUB rate OP PERCENT  OP fails at random, seeded by [Bench] Seed\n"
    "  fault DIR HUB drop-after N     the hub leaves the bus after N more calls\n"
    "  fault DIR HUB no-return        the hub does not come back after its next reset\n"
    "  fault DIR HUB return-at INDEX  after its next reset the hub enumerates at INDEX\n"
    "  fault DIR HUB power-cut K [unchanged|erased|random]\n"
    "                                 power fails during the hub's change of a medium after\n"
    "                                 the next K changes\n"
    "  clear DIR HUB                  remove every fault of the hub\n"
    "  load DIR HUB MEDIUM FILE [--offset N]   MEDIUM: flash eeprom efuse spi mem\n"
    "  dump DIR HUB MEDIUM FILE\n"
    "  set DIR HUB|bench KEY VALUE\n"
    "  replay DIR CAPTURE [--force]   a bench whose hubs answer as the capture's hubs did\n";

// Returns the exit status as well as printing, so that a handler can end with "return Usage(...)".
// The full usage text follows the reason.
int Usage(std::ostream& err, const std::string& why) {
  err << "qshub-emu: " << why << "\n" << kUsage;
  return 2;
}

// For a command that was well formed but could not be carried out; it prints the reason without
// the usage text, and its status 1 tells scripts the two cases apart.
int Failed(std::ostream& err, const std::string& why) {
  err << "qshub-emu: " << why << "\n";
  return 1;
}

// Accepts 0 to 255, a wider range than a bench's hub count, and does not ask whether the bench has
// that hub. On failure *hub keeps its old value.
bool HubArg(const std::string& text, int* hub) {
  uint64_t n;
  if (!ParseNumber(text, 255, &n)) return false;
  *hub = static_cast<int>(n);
  return true;
}

// The width is a minimum: Hex(5, 2) gives 0x05, and a longer number is not cut. The uint64_t
// parameter also makes a one-byte id print as a number, where a stream would print a uint8_t as a
// character.
std::string Hex(uint64_t v, int width) {
  std::ostringstream s;
  s << "0x" << std::hex << std::uppercase << std::setw(width) << std::setfill('0') << v;
  return s.str();
}

// Replaces *text with the file's exact bytes; binary mode keeps line endings and media images
// unchanged. An empty file succeeds with an empty text.
bool ReadWholeFile(const std::string& path, std::string* text) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  text->assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  return !f.bad();
}

void ShowReplay(const std::string& dir, const HubConfig& c, const HubState& s, std::ostream& out) {
  out << "  replays " << c.replay << ": " << s.replay_at << " requests answered\n";
  std::string departure;
  // The departure file is optional: when it cannot be read, the line is left out and show still
  // succeeds. Its text is printed as it stands, with no line end added.
  if (ReadWholeFile(HubFile(dir, c.number, "departure"), &departure)) out << "  " << departure;
}

int Show(Bench& bench, std::ostream& out, std::ostream& err) {
  std::vector<HubSnapshot> hubs;
  BenchSettings b;
  std::string error;
  // One Snapshot call supplies the settings and all hubs, so the printout describes a single
  // moment even while other processes use the bench.
  if (!bench.Snapshot(&hubs, &b, &error)) return Failed(err, error);
  out << "bench " << bench.dir() << ": ResetAbsentMs=" << b.reset_absent_ms
      << " EraseMs=" << b.erase_ms << " SpiEraseMs=" << b.spi_erase_ms << " Seed=" << b.seed
      << (b.log ? " Log=" + b.log_file : std::string()) << "\n";
  for (const HubSnapshot& h : hubs) {
    const HubConfig& c = h.config;
    const HubState& s = h.state;
    // The order of the tests matters: an unplugged hub is reported as such even if its state also
    // says gone, and the remaining absence is shown only for a hub that is plugged in, not gone
    // and still off the bus.
    std::string where = !c.present ? "unplugged"
                        : s.gone   ? "gone (never came back)"
                        : h.on_bus
                            ? "on the bus"
                            : "away after reset, " + std::to_string(h.absent_ms_left) + " ms left";
    out << "hub " << c.number << ": " << where << "\n"
        << "  VID " << Hex(c.vid, 4) << " PID " << Hex(c.pid, 4) << " speed " << c.speed
        << " location " << c.location_a << " " << c.location_b << " serial "
        << FormatHexBytes(c.serial.data(), 6, false) << "\n"
        << "  running " << (s.firmware ? "firmware " + Hex(s.fw_version, 4) : "ROM code")
        << ", vendor commands " << (s.vendor_commands ? "on" : "off") << ", resets " << s.resets
        << ", session " << s.session
        << (s.enum_index >= 0 ? ", enumerates at " + std::to_string(s.enum_index) : "") << "\n"
        << "  flash " << c.flash_size << " bytes (code " << c.code_size << "), IdByte "
        << Hex(c.id_byte, 2) << ", Selector " << Hex(c.selector, 2);
    // ISP mode is tested first because scaler_running only tells what started after leaving it.
    if (c.scaler) {
      out << ", scaler "
          << (s.isp                   ? "in ISP mode"
              : s.scaler_running == 2 ? "runs user code"
              : s.scaler_running == 1 ? "runs boot code"
                                      : "idle");
    }
    out << "\n";
    // Collected before printing so that a hub without faults gets no line at all. The entries are
    // spelled as the bench's keys, the same ones Fault writes, and each brings its own leading
    // space.
    std::string faults;
    for (const auto& [op, n] : c.faults.fail)
      if (n.Active()) faults += " Fail." + op + "=" + FaultCountText(n);
    for (const auto& [op, n] : c.faults.corrupt)
      if (n.Active()) faults += " Corrupt." + op + "=" + FaultCountText(n);
    for (const auto& [op, n] : c.faults.rate)
      if (n) faults += " FailRate." + op + "=" + std::to_string(n);
    // From here the test is whether a value is present, not whether it is nonzero, so DropAfter=0
    // would still be listed, while a rate of 0 above is not.
    if (c.faults.drop_after) faults += " DropAfter=" + std::to_string(*c.faults.drop_after);
    if (c.faults.no_return) faults += " NoReturn=1";
    if (c.faults.return_at) faults += " ReturnAt=" + std::to_string(*c.faults.return_at);
    if (c.faults.reported_flash_size)
      faults += " ReportedFlashSize=" + std::to_string(*c.faults.reported_flash_size);
    if (c.faults.reported_code_kib)
      faults += " ReportedCodeKiB=" + std::to_string(*c.faults.reported_code_kib);
    if (c.faults.power_cut) faults += " PowerCut=" + PowerCutText(*c.faults.power_cut);
    if (!faults.empty()) out << "  faults:" << faults << "\n";
    if (!c.replay.empty()) ShowReplay(bench.dir(), c, s, out);
  }
  return 0;
}

// Translates the words into one key and value of the hub's section: "corrupt ReadFlash2 3" becomes
// Corrupt.ReadFlash2=3, and "ReadFlash2 always" becomes Fail.ReadFlash2=always. The list must not
// be empty, which FaultCommand ensures.
int Fault(Bench& bench, int hub, const std::vector<std::string>& a, std::ostream& err) {
  // a: the words after HUB.
  std::string key, value;
  const std::string& kind = a[0];
  if (kind == "corrupt" && a.size() == 3) {
    key = "Corrupt." + a[1];
    value = a[2];
  } else if (kind == "rate" && a.size() == 3) {
    key = "FailRate." + a[1];
    value = a[2];
  } else if (kind == "drop-after" && a.size() == 2) {
    key = "DropAfter";
    value = a[1];
  } else if (kind == "no-return" && a.size() == 1) {
    key = "NoReturn";
    value = "1";
  } else if (kind == "return-at" && a.size() == 2) {
    key = "ReturnAt";
    value = a[1];
  } else if (kind == "power-cut" && (a.size() == 2 || a.size() == 3)) {
    key = "PowerCut";
    // Count and mode share one value, so "power-cut 3 erased" is stored as PowerCut=3 erased.
    value = a.size() == 3 ? a[1] + " " + a[2] : a[1];
  } else if (a.size() == 2) {
    key = "Fail." + a[0];
    value = a[1];
  } else {
    return Usage(err, "fault: unexpected arguments");
  }
  std::string error;
  // Operation names and counts are not checked above; if SetEntry refuses one, the command ends
  // with status 1, not with the usage text.
  if (!bench.SetEntry(hub, key, value, &error)) return Failed(err, error);
  return 0;
}

// The words after the command, checked one step at a time in the order the tool has always
// checked them, so that a wrong command line gets the same message as before.
using Args = std::vector<std::string>;

bool ParseInitOptions(const Args& args, CreateOptions* o, std::string* why) {
  // Words 0 and 1 are the command and the folder, so options start at 2. A repeated option
  // overrides the earlier one.
  for (size_t i = 2; i < args.size(); ++i) {
    const std::string& a = args[i];
    uint64_t n;
    // A missing or unusable value makes the whole condition false and falls through to the last
    // branch, so "--hubs 0" is reported as an unexpected argument --hubs. n is read only after
    // ParseNumber has set it.
    if (a == "--hubs" && i + 1 < args.size() && ParseNumber(args[i + 1], kMaxBenchHubs, &n) &&
        n > 0) {
      o->hubs = static_cast<int>(n);
      // Steps over the value, which would otherwise be taken for the next option.
      ++i;
    } else if (a == "--fw-version" && i + 1 < args.size() && ParseNumber(args[i + 1], 0xFFFF, &n)) {
      o->fw_version = static_cast<uint16_t>(n);
      ++i;
    } else if (a == "--fast") {
      o->fast = true;
    } else if (a == "--blank") {
      o->blank = true;
    } else if (a == "--scaler") {
      o->scaler = true;
    } else if (a == "--force") {
      o->force = true;
    } else {
      *why = "init: unexpected argument " + a;
      return false;
    }
  }
  return true;
}

int Init(const Args& args, std::ostream& out, std::ostream& err) {
  CreateOptions o;
  std::string error;
  if (!ParseInitOptions(args, &o, &error)) return Usage(err, error);
  if (!CreateBench(args[1], o, &error)) return Failed(err, error);
  out << "created bench " << args[1] << " with " << o.hubs << " hub(s)\n";
  return 0;
}

// A fresh bench (timings 0) with one hub per hub of the capture, each at its captured place
// with its captured ids, answering from a copy of the capture kept in the bench folder.
int Replay(const Args& args, std::ostream& out, std::ostream& err) {
  const bool force = args.size() == 4 && args[3] == "--force";
  if (args.size() != 3 && !force) return Usage(err, "replay takes DIR CAPTURE [--force]");
  const std::string& dir = args[1];
  std::string text, error;
  // The capture is read, parsed and counted before CreateBench runs, so a bad capture cannot cost
  // the user an existing bench, even with --force.
  if (!ReadWholeFile(args[2], &text)) return Failed(err, "cannot read " + args[2]);
  Capture capture;
  if (!ParseCapture(text, &capture, &error)) return Failed(err, args[2] + ": " + error);
  if (capture.hubs.empty()) return Failed(err, args[2] + " holds no hub that was opened");
  if (capture.hubs.size() > static_cast<size_t>(kMaxBenchHubs))
    return Failed(err, args[2] + " holds more hubs than a bench");
  CreateOptions o;
  o.hubs = static_cast<int>(capture.hubs.size());
  o.fast = true;
  o.force = force;
  if (!CreateBench(dir, o, &error)) return Failed(err, error);
  constexpr const char* kCopy = "replay.capture";
  const std::string copy = dir + "/" + kCopy;
  // Writes the very text that was parsed, and does so before any hub gets its Replay entry, so no
  // entry names a copy that is not there yet.
  if (!WriteFileAtomically(copy, text, &error)) return Failed(err, error);
  Bench bench(dir);
  // Hub n of the bench is the nth hub opened in the capture. Each SetEntry is a transaction of its
  // own, so a failure part way leaves the earlier entries in place.
  for (size_t n = 0; n < capture.hubs.size(); ++n) {
    const CaptureHubFields& f = capture.hubs[n].fields;
    const int hub = static_cast<int>(n);
    // A captured "2C7E:8620 speed 3 location 2 1" becomes VID=11390, PID=34336, Speed=3 and
    // Location=2 1. Replay holds the bare file name, not the path from the command line.
    const std::pair<const char*, std::string> entries[] = {
        {"VID", std::to_string(f.vid)},
        {"PID", std::to_string(f.pid)},
        {"Speed", std::to_string(f.speed)},
        {"Location", std::to_string(f.location_a) + " " + std::to_string(f.location_b)},
        {"Replay", kCopy}};
    for (const auto& [key, value] : entries) {
      if (!bench.SetEntry(hub, key, value, &error)) return Failed(err, error);
    }
    out << "hub " << hub << " at location " << f.location_a << " " << f.location_b << " replays "
        << capture.hubs[n].transfers.size() << " requests of " << args[2] << "\n";
  }
  return 0;
}

int ShowCommand(Bench& bench, const Args& args, std::ostream& out, std::ostream& err) {
  if (args.size() != 2) return Usage(err, "show takes only the folder");
  return Show(bench, out, err);
}

int PlugCommand(Bench& bench, int hub, const Args& args, std::ostream& err) {
  if (args.size() != 3) return Usage(err, args[0] + " takes DIR HUB");
  std::string error;
  // Serves both commands: the comparison gives true for plug and false for unplug.
  if (!bench.Plug(hub, args[0] == "plug", &error)) return Failed(err, error);
  return 0;
}

int FaultCommand(Bench& bench, int hub, const Args& args, std::ostream& err) {
  // Guarantees at least one word after the hub, which Fault reads without checking.
  if (args.size() < 4) return Usage(err, "fault needs a kind");
  return Fault(bench, hub, Args(args.begin() + 3, args.end()), err);
}

int ClearCommand(Bench& bench, int hub, const Args& args, std::ostream& err) {
  if (args.size() != 3) return Usage(err, "clear takes DIR HUB");
  std::string error;
  if (!bench.ClearFaults(hub, &error)) return Failed(err, error);
  return 0;
}

// For the bench section the hub is -1. A value with a space, such as a location, has to arrive as
// one argument.
int SetCommand(Bench& bench, int hub, const Args& args, std::ostream& err) {
  if (args.size() != 5) return Usage(err, "set takes DIR HUB|bench KEY VALUE");
  std::string error;
  if (!bench.SetEntry(hub, args[3], args[4], &error)) return Failed(err, error);
  return 0;
}

int Dump(Bench& bench, int hub, MediumKind kind, const Args& args, std::ostream& err) {
  if (args.size() != 5) return Usage(err, "dump takes DIR HUB MEDIUM FILE");
  std::vector<uint8_t> bytes;
  std::string error;
  // The medium is fetched before the output file is opened, because opening truncates it; a failed
  // dump request leaves an existing file as it was.
  if (!bench.DumpMedium(hub, kind, &bytes, &error)) return Failed(err, error);
  std::ofstream f(args[4], std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // If the file could not be opened, the write above did nothing and the stream is still in its
  // failed state, so this test reports that case too.
  if (!f) return Failed(err, "cannot write " + args[4]);
  return 0;
}

int Load(Bench& bench, int hub, MediumKind kind, const Args& args, std::ostream& err) {
  uint64_t offset = 0;
  if (args.size() == 7 && args[5] == "--offset") {
    // The limit is the largest 32-bit value, so the cast in the LoadMedium call below loses
    // nothing.
    if (!ParseNumber(args[6], 0xFFFFFFFFu, &offset)) return Usage(err, "bad offset " + args[6]);
  } else if (args.size() != 5) {
    return Usage(err, "load takes DIR HUB MEDIUM FILE [--offset N]");
  }
  std::string text, error;
  if (!ReadWholeFile(args[4], &text)) return Failed(err, "cannot read " + args[4]);
  const std::vector<uint8_t> bytes(text.begin(), text.end());
  if (!bench.LoadMedium(hub, kind, bytes, static_cast<uint32_t>(offset), &error))
    return Failed(err, error);
  return 0;
}

int MediumCommand(Bench& bench, int hub, const Args& args, std::ostream& err) {
  // Only makes args[3] and args[4] exist; the exact count is left to Dump and Load, as load may
  // carry two more words.
  if (args.size() < 5) return Usage(err, args[0] + " takes DIR HUB MEDIUM FILE");
  MediumKind kind;
  if (!ParseMediumKind(args[3], &kind))
    return Usage(err, "unknown medium " + args[3] + "; use flash, eeprom, efuse, spi or mem");
  // Whatever is not dump is treated as load, which holds while the table in HubCommand sends only
  // these two here.
  return args[0] == "dump" ? Dump(bench, hub, kind, args, err) : Load(bench, hub, kind, args, err);
}

// The commands that name a hub (or, for set, the bench) after the folder.
int HubCommand(Bench& bench, const Args& args, std::ostream& err) {
  const std::string& cmd = args[0];
  if (args.size() < 3) return Usage(err, cmd + ": no hub given");
  int hub = -1;
  // Only set may address the bench section, in upper or lower case; hub then stays -1. For any
  // other command "bench" is refused as a hub number.
  const bool bench_section = cmd == "set" && EqualsNoCase(args[2], "bench");
  if (!bench_section && !HubArg(args[2], &hub))
    return Usage(err, "hub must be a number from 0 to 255, found \"" + args[2] + "\"");
  using Run = int (*)(Bench&, int, const Args&, std::ostream&);
  // A new hub command needs an entry here with this same signature. The hub is checked before the
  // name is looked up, so an unknown command with a bad hub gets the message about the hub.
  static const std::pair<const char*, Run> kCommands[] = {
      {"plug", PlugCommand},   {"unplug", PlugCommand}, {"fault", FaultCommand},
      {"clear", ClearCommand}, {"set", SetCommand},     {"load", MediumCommand},
      {"dump", MediumCommand}};
  for (const auto& [name, run] : kCommands) {
    if (cmd == name) return run(bench, hub, args, err);
  }
  return Usage(err, "unknown command " + cmd);
}

}  // namespace

int RunEmuCli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  // Help that was asked for gives 0, while an empty command line prints the same text to the same
  // stream but counts as a usage error.
  if (args.empty() || args[0] == "--help" || args[0] == "-h") {
    out << kUsage;
    return args.empty() ? 2 : 0;
  }
  const std::string& cmd = args[0];
  if (args.size() < 2) return Usage(err, cmd + ": no bench folder given");
  if (cmd == "init") return Init(args, out, err);
  if (cmd == "replay") return Replay(args, out, err);
  Bench bench(args[1]);
  if (cmd == "show") return ShowCommand(bench, args, out, err);
  return HubCommand(bench, args, err);
}

}  // namespace qshub::emu
