#include "emulator/emu_cli.h"

#include <cstdio>
#include <fstream>
#include <iomanip>
#include <iterator>
#include <sstream>

#include "emulator/bench.h"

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
    "  set DIR HUB|bench KEY VALUE\n";

int Usage(std::ostream& err, const std::string& why) {
  err << "qshub-emu: " << why << "\n" << kUsage;
  return 2;
}

int Failed(std::ostream& err, const std::string& why) {
  err << "qshub-emu: " << why << "\n";
  return 1;
}

bool HubArg(const std::string& text, int* hub) {
  uint64_t n;
  if (!ParseNumber(text, 255, &n)) return false;
  *hub = static_cast<int>(n);
  return true;
}

std::string Hex(uint64_t v, int width) {
  std::ostringstream s;
  s << "0x" << std::hex << std::uppercase << std::setw(width) << std::setfill('0') << v;
  return s.str();
}

int Show(Bench& bench, std::ostream& out, std::ostream& err) {
  std::vector<HubSnapshot> hubs;
  BenchSettings b;
  std::string error;
  if (!bench.Snapshot(&hubs, &b, &error)) return Failed(err, error);
  out << "bench " << bench.dir() << ": ResetAbsentMs=" << b.reset_absent_ms
      << " EraseMs=" << b.erase_ms << " SpiEraseMs=" << b.spi_erase_ms << " Seed=" << b.seed
      << (b.log ? " Log=" + b.log_file : std::string()) << "\n";
  for (const HubSnapshot& h : hubs) {
    const HubConfig& c = h.config;
    const HubState& s = h.state;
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
    if (c.scaler) {
      out << ", scaler "
          << (s.isp                   ? "in ISP mode"
              : s.scaler_running == 2 ? "runs user code"
              : s.scaler_running == 1 ? "runs boot code"
                                      : "idle");
    }
    out << "\n";
    std::string faults;
    for (const auto& [op, n] : c.faults.fail)
      if (n.Active()) faults += " Fail." + op + "=" + FaultCountText(n);
    for (const auto& [op, n] : c.faults.corrupt)
      if (n.Active()) faults += " Corrupt." + op + "=" + FaultCountText(n);
    for (const auto& [op, n] : c.faults.rate)
      if (n) faults += " FailRate." + op + "=" + std::to_string(n);
    if (c.faults.drop_after) faults += " DropAfter=" + std::to_string(*c.faults.drop_after);
    if (c.faults.no_return) faults += " NoReturn=1";
    if (c.faults.return_at) faults += " ReturnAt=" + std::to_string(*c.faults.return_at);
    if (c.faults.power_cut) faults += " PowerCut=" + PowerCutText(*c.faults.power_cut);
    if (!faults.empty()) out << "  faults:" << faults << "\n";
  }
  return 0;
}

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
    value = a.size() == 3 ? a[1] + " " + a[2] : a[1];
  } else if (a.size() == 2) {
    key = "Fail." + a[0];
    value = a[1];
  } else {
    return Usage(err, "fault: unexpected arguments");
  }
  std::string error;
  if (!bench.SetEntry(hub, key, value, &error)) return Failed(err, error);
  return 0;
}

}  // namespace

int RunEmuCli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  if (args.empty() || args[0] == "--help" || args[0] == "-h") {
    out << kUsage;
    return args.empty() ? 2 : 0;
  }
  const std::string& cmd = args[0];
  if (args.size() < 2) return Usage(err, cmd + ": no bench folder given");
  const std::string& dir = args[1];
  std::string error;

  if (cmd == "init") {
    CreateOptions o;
    for (size_t i = 2; i < args.size(); ++i) {
      const std::string& a = args[i];
      uint64_t n;
      if (a == "--hubs" && i + 1 < args.size() && ParseNumber(args[i + 1], 16, &n) && n > 0) {
        o.hubs = static_cast<int>(n);
        ++i;
      } else if (a == "--fw-version" && i + 1 < args.size() &&
                 ParseNumber(args[i + 1], 0xFFFF, &n)) {
        o.fw_version = static_cast<uint16_t>(n);
        ++i;
      } else if (a == "--fast") {
        o.fast = true;
      } else if (a == "--blank") {
        o.blank = true;
      } else if (a == "--scaler") {
        o.scaler = true;
      } else if (a == "--force") {
        o.force = true;
      } else {
        return Usage(err, "init: unexpected argument " + a);
      }
    }
    if (!CreateBench(dir, o, &error)) return Failed(err, error);
    out << "created bench " << dir << " with " << o.hubs << " hub(s)\n";
    return 0;
  }

  Bench bench(dir);
  if (cmd == "show") {
    if (args.size() != 2) return Usage(err, "show takes only the folder");
    return Show(bench, out, err);
  }
  if (args.size() < 3) return Usage(err, cmd + ": no hub given");
  int hub = -1;
  const bool bench_section = cmd == "set" && EqualsNoCase(args[2], "bench");
  if (!bench_section && !HubArg(args[2], &hub))
    return Usage(err, "hub must be a number from 0 to 255, found \"" + args[2] + "\"");

  if (cmd == "plug" || cmd == "unplug") {
    if (args.size() != 3) return Usage(err, cmd + " takes DIR HUB");
    if (!bench.Plug(hub, cmd == "plug", &error)) return Failed(err, error);
    return 0;
  }
  if (cmd == "fault") {
    if (args.size() < 4) return Usage(err, "fault needs a kind");
    return Fault(bench, hub, std::vector<std::string>(args.begin() + 3, args.end()), err);
  }
  if (cmd == "clear") {
    if (args.size() != 3) return Usage(err, "clear takes DIR HUB");
    if (!bench.ClearFaults(hub, &error)) return Failed(err, error);
    return 0;
  }
  if (cmd == "set") {
    if (args.size() != 5) return Usage(err, "set takes DIR HUB|bench KEY VALUE");
    if (!bench.SetEntry(hub, args[3], args[4], &error)) return Failed(err, error);
    return 0;
  }
  if (cmd == "load" || cmd == "dump") {
    if (args.size() < 5) return Usage(err, cmd + " takes DIR HUB MEDIUM FILE");
    MediumKind kind;
    if (!ParseMediumKind(args[3], &kind))
      return Usage(err, "unknown medium " + args[3] + "; use flash, eeprom, efuse, spi or mem");
    const std::string& file = args[4];
    if (cmd == "dump") {
      if (args.size() != 5) return Usage(err, "dump takes DIR HUB MEDIUM FILE");
      std::vector<uint8_t> bytes;
      if (!bench.DumpMedium(hub, kind, &bytes, &error)) return Failed(err, error);
      std::ofstream f(file, std::ios::binary | std::ios::trunc);
      f.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
      if (!f) return Failed(err, "cannot write " + file);
      return 0;
    }
    uint64_t offset = 0;
    if (args.size() == 7 && args[5] == "--offset") {
      if (!ParseNumber(args[6], 0xFFFFFFFFu, &offset)) return Usage(err, "bad offset " + args[6]);
    } else if (args.size() != 5) {
      return Usage(err, "load takes DIR HUB MEDIUM FILE [--offset N]");
    }
    std::ifstream f(file, std::ios::binary);
    if (!f) return Failed(err, "cannot read " + file);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)),
                               std::istreambuf_iterator<char>());
    if (!bench.LoadMedium(hub, kind, bytes, static_cast<uint32_t>(offset), &error))
      return Failed(err, error);
    return 0;
  }
  return Usage(err, "unknown command " + cmd);
}

}  // namespace qshub::emu
