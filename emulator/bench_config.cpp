/*
 * Decodes bench.ini into a BenchConfig, with the number and hex helpers this needs.
 * ParseBenchConfig walks the sections and hands each key and value to ApplyBenchEntry or
 * ApplyHubEntry, which write into a settings struct or give a reason and return false. Hub keys
 * with a fault prefix land in maps keyed by operation name; the rest go through a table of
 * setters. Once a hub's keys are in, its sizes are checked against each other and ApplyDefaults
 * derives what was not given. ValidateEntry runs the same two functions on scratch objects, so a
 * single entry meets the same per-key rules.
 */
#include "emulator/bench_config.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <functional>
#include <set>

#include "protocol/protocol.h"

namespace qshub::emu {
namespace {

using Setter = std::function<bool(const std::string& value, HubConfig* hub, std::string* why)>;

// Adds a readable reason to ParseNumber's plain yes or no. On failure *out is left as it was, so
// callers must return before they use it.
bool Number(const std::string& v, uint64_t max, uint64_t* out, std::string* why) {
  if (ParseNumber(v, max, out)) return true;
  *why = "expected a number from 0 to " + std::to_string(max) + ", found \"" + v + "\"";
  return false;
}

// Builds a setter for a plain numeric field. max has to fit T, because the cast in the setter
// would silently cut off higher bits: 0xFFFF goes with a uint16_t, 0xFF with a uint8_t. Values
// inside HubConfig::faults need their own lambdas, as a member pointer of HubConfig cannot name a
// field of a nested struct.
template <typename T>
Setter NumberInto(T HubConfig::*field, uint64_t max) {
  return [field, max](const std::string& v, HubConfig* h, std::string* why) {
    uint64_t n;
    if (!Number(v, max, &n, why)) return false;
    h->*field = static_cast<T>(n);
    return true;
  };
}

// Accepts only the numbers 0 and 1; "2", "true" and an empty value are refused rather than read as
// some truth value.
Setter FlagInto(bool HubConfig::*field) {
  return [field](const std::string& v, HubConfig* h, std::string* why) {
    uint64_t n;
    if (!Number(v, 1, &n, why)) return false;
    h->*field = n != 0;
    return true;
  };
}

std::string Lower(std::string s) {
  // The cast to unsigned char matters: std::tolower is undefined for the negative values that a
  // signed char can hold.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// "n", "always", or either followed by " after k".
bool ParseCount(const std::string& v, FaultCount* c, std::string* why) {
  std::string count = v;
  // The search runs on the lower-cased copy, but its position is used on v itself. That works
  // because Lower changes characters one for one and never moves them.
  const size_t after = Lower(v).find(" after ");
  if (after != std::string::npos) {
    uint64_t k;
    if (!ParseNumber(Trim(v.substr(after + 7)), 0xFFFFFFFFu, &k)) {
      *why = "expected a count of calls to let pass after \"after\", found \"" + v + "\"";
      return false;
    }
    // Seven characters are skipped for " after ", so "3 after 2" gives skip 2 and leaves "3" as
    // the count. c is already changed here when the count later turns out to be bad, so callers
    // pass a fresh FaultCount and store it only on success.
    c->skip = static_cast<uint32_t>(k);
    count = Trim(v.substr(0, after));
  }
  if (EqualsNoCase(count, "always")) {
    c->always = true;
    return true;
  }
  uint64_t n;
  if (!ParseNumber(count, 0xFFFFFFFFu, &n)) {
    *why = "expected a count or \"always\", found \"" + v + "\"";
    return false;
  }
  c->n = static_cast<uint32_t>(n);
  return true;
}

}  // namespace

// The inverse of the PowerCut setter. kSeeded has no word of its own and is written as the bare
// count, which the setter reads back as kSeeded.
std::string PowerCutText(const PowerCut& cut) {
  std::string text = std::to_string(cut.after);
  switch (cut.rest) {
    case CutRest::kUnchanged:
      return text + " unchanged";
    case CutRest::kErased:
      return text + " erased";
    case CutRest::kRandom:
      return text + " random";
    case CutRest::kSeeded:
      break;
  }
  return text;
}

namespace {

// Keys are stored in lower case because ApplyHubEntry looks them up through Lower; an entry with a
// capital letter would never be found. The table is built on first use and then shared by all
// hubs.
const std::map<std::string, Setter>& HubSetters() {
  static const std::map<std::string, Setter> setters = {
      {"vid", NumberInto(&HubConfig::vid, 0xFFFF)},
      {"pid", NumberInto(&HubConfig::pid, 0xFFFF)},
      {"speed",
       [](const std::string& v, HubConfig* h, std::string* why) {
         // Zero passes the upper limit of ParseNumber, so it needs its own test; only 1, 2 and 3
         // remain.
         uint64_t n;
         if (!ParseNumber(v, 3, &n) || n == 0) {
           *why = "Speed must be 3 (SuperSpeed), 2 (high speed) or 1 (full speed)";
           return false;
         }
         h->speed = static_cast<uint32_t>(n);
         return true;
       }},
      {"location",
       [](const std::string& v, HubConfig* h, std::string* why) {
         // Commas and colons become blanks, so "2 1", "2,1" and "2:1" all give 2 and 1. The text
         // is split at the first blank only: in "2 1 3" the second half is "1 3", which
         // ParseNumber refuses.
         std::string s = v;
         for (char& c : s)
           if (c == ',' || c == ':') c = ' ';
         size_t sp = Trim(s).find(' ');
         std::string t = Trim(s);
         uint64_t a, b;
         if (sp == std::string::npos || !ParseNumber(Trim(t.substr(0, sp)), 0xFFFFFFFFu, &a) ||
             !ParseNumber(Trim(t.substr(sp + 1)), 0xFFFFFFFFu, &b)) {
           *why = "Location must be two numbers, such as \"2 1\"";
           return false;
         }
         h->location_a = static_cast<uint32_t>(a);
         h->location_b = static_cast<uint32_t>(b);
         return true;
       }},
      {"serial",
       [](const std::string& v, HubConfig* h, std::string* why) {
         // Both lengths are checked because ParseHexBytes skips separators: "01 02 03 04 " has
         // twelve characters but yields four bytes, and the copy below needs exactly six to fill
         // the array.
         std::vector<uint8_t> bytes;
         if (v.size() != 12 || !ParseHexBytes(v, &bytes) || bytes.size() != 6) {
           *why = "Serial must be exactly 12 hexadecimal digits";
           return false;
         }
         std::copy(bytes.begin(), bytes.end(), h->serial.begin());
         return true;
       }},
      {"idbyte", NumberInto(&HubConfig::id_byte, 0xFF)},
      {"selector", NumberInto(&HubConfig::selector, 0xFF)},
      {"present", FlagInto(&HubConfig::present)},
      {"romcode", FlagInto(&HubConfig::rom_code)},
      {"flashsize", NumberInto(&HubConfig::flash_size, protocol::kMaxFlashSize)},
      {"codesize", NumberInto(&HubConfig::code_size, protocol::kMaxFlashSize)},
      {"scaler", FlagInto(&HubConfig::scaler)},
      {"vendorsetting",
       [](const std::string& v, HubConfig* h, std::string* why) {
         std::vector<uint8_t> bytes;
         if (!ParseHexBytes(v, &bytes) || bytes.size() > 256) {
           *why = "VendorSetting must be up to 256 hexadecimal bytes, such as \"01 02 A0\"";
           return false;
         }
         // An empty value parses to no bytes and is stored as an empty vector, which is not the
         // same as a vendor_setting that was never given.
         h->vendor_setting = bytes;
         return true;
       }},
      {"fwversionaddr", NumberInto(&HubConfig::fw_version_addr, 64u << 20)},
      {"addrchecksum", NumberInto(&HubConfig::addr_checksum, 0xFFFFFFFFu)},
      {"quickreset", FlagInto(&HubConfig::quick_reset)},
      {"resetpatch", FlagInto(&HubConfig::reset_patch)},
      {"readgatedf38", FlagInto(&HubConfig::read_gate_df38)},
      {"scaleraddress", NumberInto(&HubConfig::scaler_address, 0xFF)},
      {"scalerwpreg", NumberInto(&HubConfig::scaler_wp_reg, 0xFFFF)},
      {"scalerppreg", NumberInto(&HubConfig::scaler_pp_reg, 0xFFFF)},
      {"dropafter",
       [](const std::string& v, HubConfig* h, std::string* why) {
         // drop_after is optional, so 0 is a real setting here: the very next call finds the hub
         // gone, whereas an absent key never drops it.
         uint64_t n;
         if (!Number(v, 0xFFFFFFFFu, &n, why)) return false;
         h->faults.drop_after = static_cast<uint32_t>(n);
         return true;
       }},
      {"noreturn",
       [](const std::string& v, HubConfig* h, std::string* why) {
         uint64_t n;
         if (!Number(v, 1, &n, why)) return false;
         h->faults.no_return = n != 0;
         return true;
       }},
      {"powercut",
       [](const std::string& v, HubConfig* h, std::string* why) {
         // Trimming comes first so that a leading blank is not taken for the one between count and
         // word. "5 erased" gives after 5 and kErased; "5" alone keeps kSeeded.
         const std::string text = Trim(v);
         const size_t blank = text.find(' ');
         PowerCut cut;
         if (blank != std::string::npos) {
           const std::string rest = Lower(Trim(text.substr(blank + 1)));
           if (rest == "unchanged") {
             cut.rest = CutRest::kUnchanged;
           } else if (rest == "erased") {
             cut.rest = CutRest::kErased;
           } else if (rest == "random") {
             cut.rest = CutRest::kRandom;
           } else {
             *why = "PowerCut must be a count, optionally followed by unchanged, erased or random";
             return false;
           }
         }
         uint64_t n;
         // Without a blank, substr(0, npos) is the whole text, so one call covers both forms. The
         // cut is built in a local and stored only after this succeeds, which leaves the hub
         // untouched on a bad count.
         if (!Number(text.substr(0, blank), 0xFFFFFFFFu, &n, why)) return false;
         cut.after = static_cast<uint32_t>(n);
         h->faults.power_cut = cut;
         return true;
       }},
      {"reportedflashsize",
       [](const std::string& v, HubConfig* h, std::string* why) {
         uint64_t n;
         if (!Number(v, 0xFFFFFFFFu, &n, why)) return false;
         h->faults.reported_flash_size = static_cast<uint32_t>(n);
         return true;
       }},
      {"reportedcodekib",
       [](const std::string& v, HubConfig* h, std::string* why) {
         // The limit matches the uint16_t that the value is cast to; a larger one would be cut
         // down to an unrelated size.
         uint64_t n;
         if (!Number(v, 0xFFFF, &n, why)) return false;
         h->faults.reported_code_kib = static_cast<uint16_t>(n);
         return true;
       }},
      {"replay",
       [](const std::string& v, HubConfig* h, std::string* why) {
         // An empty value is accepted here, unlike for LogFile, because an empty replay name
         // stands for a modelled hub.
         if (v.find('/') != std::string::npos || v == "." || v == "..") {
           *why = "Replay must be a plain file name inside the bench folder";
           return false;
         }
         h->replay = v;
         return true;
       }},
      {"returnat",
       [](const std::string& v, HubConfig* h, std::string* why) {
         uint64_t n;
         if (!Number(v, 255, &n, why)) return false;
         h->faults.return_at = static_cast<uint32_t>(n);
         return true;
       }},
  };
  return setters;
}

// Fault keys have the form Kind.Operation; returns the canonical operation name.
bool FaultOperation(const std::string& key, const std::string& prefix, std::string* op) {
  // A key that is nothing but the prefix does not count as a fault key, so "Fail." ends up as an
  // unknown key. The dot in the prefix also keeps "FailRate.Open" from matching "Fail.".
  if (key.size() <= prefix.size() || !EqualsNoCase(key.substr(0, prefix.size()), prefix))
    return false;
  std::string name = key.substr(prefix.size());
  // The spelling from the list replaces the user's, so "fail.readmem" yields "ReadMem". The fault
  // maps are searched by exact name when a call is made, and a differently written key would never
  // fire.
  for (const std::string& known : FaultOperations()) {
    if (EqualsNoCase(known, name)) {
      *op = known;
      return true;
    }
  }
  *op = std::string();
  // True with an empty op means that the prefix fits but the operation is unknown. The caller can
  // then name the bad operation instead of calling the whole key unknown.
  return true;
}

// Tries the three fault prefixes before the setter table, since fault keys combine a kind with an
// operation and have no entries there. A fault is parsed into a local and stored only if it is
// good; a repeated key replaces the earlier value.
bool ApplyHubEntry(const std::string& key, const std::string& value, HubConfig* hub,
                   std::string* why) {
  std::string op;
  if (FaultOperation(key, "Fail.", &op)) {
    if (op.empty()) {
      *why = "unknown operation in " + key;
      return false;
    }
    FaultCount c;
    if (!ParseCount(value, &c, why)) return false;
    hub->faults.fail[op] = c;
    return true;
  }
  if (FaultOperation(key, "Corrupt.", &op)) {
    // A corrupted call still reports success and only its data is changed, so the setting makes
    // sense just for operations that hand data back.
    if (op.empty() || !IsReadOperation(op)) {
      *why = key + ": only operations that read data back can be corrupted";
      return false;
    }
    FaultCount c;
    if (!ParseCount(value, &c, why)) return false;
    hub->faults.corrupt[op] = c;
    return true;
  }
  if (FaultOperation(key, "FailRate.", &op)) {
    if (op.empty()) {
      *why = "unknown operation in " + key;
      return false;
    }
    uint64_t n;
    if (!Number(value, 100, &n, why)) return false;
    hub->faults.rate[op] = static_cast<uint32_t>(n);
    return true;
  }
  auto it = HubSetters().find(Lower(key));
  if (it == HubSetters().end()) {
    *why = "unknown key " + key;
    return false;
  }
  return it->second(value, hub, why);
}

bool ApplyBenchEntry(const std::string& key, const std::string& value, BenchSettings* b,
                     std::string* why) {
  std::string k = Lower(key);
  uint64_t n;
  // Shared by the millisecond settings, which are capped at 600000, ten minutes. The field is
  // written only after the number has been accepted.
  auto ms = [&](uint32_t* field) {
    if (!Number(value, 600000, &n, why)) return false;
    *field = static_cast<uint32_t>(n);
    return true;
  };
  if (k == "resetabsentms") return ms(&b->reset_absent_ms);
  if (k == "quickresetabsentms") return ms(&b->quick_reset_absent_ms);
  if (k == "erasems") return ms(&b->erase_ms);
  if (k == "spierasems") return ms(&b->spi_erase_ms);
  if (k == "spiwritems") return ms(&b->spi_write_ms);
  if (k == "seed") {
    // With the full 64-bit range as the limit, just text that is no number or overflows is
    // refused.
    if (!Number(value, UINT64_MAX, &n, why)) return false;
    b->seed = n;
    return true;
  }
  if (k == "log") {
    if (!Number(value, 1, &n, why)) return false;
    b->log = n != 0;
    return true;
  }
  if (k == "logfile") {
    if (value.empty() || value.find('/') != std::string::npos || value == "." || value == "..") {
      *why = "LogFile must be a plain file name inside the bench folder";
      return false;
    }
    b->log_file = value;
    return true;
  }
  *why = "unknown key " + key;
  return false;
}

// "Hub 12" → 12.
bool HubNumber(const std::string& section, int* number) {
  // Five characters are the least that can hold "hub " and one digit.
  if (section.size() < 5 || !EqualsNoCase(section.substr(0, 4), "hub ")) return false;
  uint64_t n;
  std::string digits = Trim(section.substr(4));
  // Digits are checked here because ParseNumber would also take hexadecimal. Up to three are
  // allowed, so "Hub 007" is hub 7 and "Hub 0x7" is an error; two spellings of one number are
  // caught later as a duplicate.
  if (digits.empty() || digits.size() > 3) return false;
  for (char c : digits)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  if (!ParseNumber(digits, 255, &n)) return false;
  *number = static_cast<int>(n);
  return true;
}

// given holds the lower-case names of the keys found in the section. The order of the steps
// counts: the PID goes into the serial, and the serial and the location go into the checksum, so
// each must be settled before it is used.
void ApplyDefaults(HubConfig* h, const std::set<std::string>& given) {
  auto has = [&](const char* k) { return given.count(k) != 0; };
  if (!has("pid")) h->pid = h->speed == 3 ? 0x8620 : 0x0620;
  if (!has("location")) {
    // Bus 2 is where a SuperSpeed root hub usually sits, bus 1 the USB 2 one.
    h->location_a = h->speed == 3 ? 2 : 1;
    h->location_b = static_cast<uint32_t>(h->number + 1);
  }
  if (!has("serial")) {
    uint32_t n = static_cast<uint32_t>(h->number + 1);
    // Built from VID, PID and number + 1, which keeps hubs with the same IDs apart. Hub 0 with VID
    // 0x2C7E and PID 0x8620 gets 2C 7E 86 20 00 01.
    h->serial = {static_cast<uint8_t>(h->vid >> 8), static_cast<uint8_t>(h->vid),
                 static_cast<uint8_t>(h->pid >> 8), static_cast<uint8_t>(h->pid),
                 static_cast<uint8_t>(n >> 8),      static_cast<uint8_t>(n)};
  }
  if (!has("idbyte")) h->id_byte = static_cast<uint8_t>(h->number + 1);
  if (!has("addrchecksum")) {
    // For hub 0 with default IDs at location 2 1, 0x5A plus the serial bytes is 90 + 337 = 427;
    // adding 2 * 31 and 1 gives 490, or 0x01EA. A given AddrCheckSum may use all 32 bits, while
    // this one stays within 16.
    uint32_t sum = 0x5A;
    for (uint8_t b : h->serial) sum += b;
    h->addr_checksum = (sum + h->location_a * 31 + h->location_b) & 0xFFFF;
  }
}

}  // namespace

// These spellings are the canonical ones: keys from bench.ini are matched without regard to case
// and then stored as written here. A new operation must be added here before a fault can target
// it, and to IsReadOperation as well if its data can be corrupted.
const std::vector<std::string>& FaultOperations() {
  static const std::vector<std::string> ops = {"Open",
                                               "Close",
                                               "Speed",
                                               "VIDPID",
                                               "GetLocation",
                                               "GetAddrCheckSum",
                                               "Status",
                                               "VdCmdEnable",
                                               "SWReset",
                                               "FWReset",
                                               "ResetCode",
                                               "ChangeMCUClk",
                                               "EraseFlash2",
                                               "WriteFlash2",
                                               "ReadFlash2",
                                               "WriteEEPROM",
                                               "ReadEEPROM",
                                               "WriteEfuse",
                                               "ReadEfuse",
                                               "ReadMem",
                                               "WriteMem",
                                               "CtlPipeOut",
                                               "CtlPipeIn",
                                               "CtlPipeNoDataOut",
                                               "GetVendorSetting"};
  return ops;
}

// The comparison is case-sensitive, so op must already have its canonical spelling, as
// FaultOperation delivers it.
bool IsReadOperation(const std::string& op) {
  static const std::set<std::string> reads = {"Status",     "GetAddrCheckSum", "ReadFlash2",
                                              "ReadEEPROM", "ReadEfuse",       "ReadMem",
                                              "CtlPipeIn",  "GetVendorSetting"};
  return reads.count(op) != 0;
}

std::string HubSectionName(int number) {
  return "Hub " + std::to_string(number);
}

// Takes decimal or 0x-prefixed hexadecimal with blanks around it. A leading zero does not mean
// octal, so "010" is 10. Signs, a bare "0x" and empty text are refused, and *out is written only
// on success.
bool ParseNumber(const std::string& text, uint64_t max, uint64_t* out) {
  std::string t = Trim(text);
  if (t.empty()) return false;
  int base = 10;
  size_t i = 0;
  if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) {
    base = 16;
    i = 2;
  }
  uint64_t v = 0;
  for (; i < t.size(); ++i) {
    int d;
    char c = t[i];
    if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (base == 16 && std::isxdigit(static_cast<unsigned char>(c))) {
      d = std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
    } else {
      return false;
    }
    // Tests for overflow before multiplying, since a wrapped value could slip under max. With
    // 1844674407370955161 read so far, a further 5 just reaches UINT64_MAX and passes, while a 6
    // is refused.
    if (v > (UINT64_MAX - static_cast<uint64_t>(d)) / static_cast<uint64_t>(base)) return false;
    v = v * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
  }
  if (v > max) return false;
  *out = v;
  return true;
}

// Blanks, tabs and commas may stand between whole bytes, so "01,02 A0" gives 1, 2 and 160. A 0x
// prefix is refused because x is no hex digit. Empty text is valid and gives no bytes.
bool ParseHexBytes(const std::string& text, std::vector<uint8_t>* out) {
  std::string digits;
  for (char c : text) {
    if (c == ' ' || c == ',' || c == '\t') {
      if (digits.size() % 2) return false;  // "1 02" is ambiguous; ask for two digits a byte
      continue;
    }
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    digits += c;
  }
  if (digits.size() % 2) return false;
  // Cleared only once the text has been found good, so a failed call leaves the caller's bytes
  // alone. ParseNumber cannot fail below, as it gets two checked digits each time.
  out->clear();
  for (size_t i = 0; i < digits.size(); i += 2) {
    uint64_t v;
    ParseNumber("0x" + digits.substr(i, 2), 0xFF, &v);
    out->push_back(static_cast<uint8_t>(v));
  }
  return true;
}

std::string FormatHexBytes(const uint8_t* data, size_t n, bool spaced) {
  std::string s;
  // Room for two digits and the terminating zero that snprintf adds.
  char buf[4];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(buf, sizeof buf, "%02x", data[i]);
    if (spaced && i) s += ' ';
    s += buf;
  }
  return s;
}

const HubConfig* BenchConfig::Hub(int number) const {
  // hubs is sorted by number (ParseBenchConfig).
  auto it = std::lower_bound(hubs.begin(), hubs.end(), number,
                             [](const HubConfig& h, int n) { return h.number < n; });
  return it != hubs.end() && it->number == number ? &*it : nullptr;
}

// Reuses the const lookup. Casting const away is allowed because this object is itself not const
// here. Callers must not change the number through the pointer, or the order that the binary
// search relies on breaks.
HubConfig* BenchConfig::MutableHub(int number) {
  return const_cast<HubConfig*>(static_cast<const BenchConfig*>(this)->Hub(number));
}

// Applies the entry to a default object that is then thrown away. Rules that span several keys,
// such as CodeSize against FlashSize, are checked only in ParseBenchConfig, so an entry accepted
// here can still make the whole file invalid.
bool ValidateEntry(int hub, const std::string& key, const std::string& value, std::string* error) {
  std::string why;
  bool ok;
  if (hub < 0) {
    BenchSettings b;
    ok = ApplyBenchEntry(key, value, &b, &why);
  } else {
    HubConfig h;
    h.number = hub;
    ok = ApplyHubEntry(key, value, &h, &why);
  }
  if (!ok && error) *error = why;
  return ok;
}

// Writes what ParseCount reads, so a partly used count can go back into bench.ini: n 3 with skip 2
// becomes "3 after 2", and with skip 0 just "3".
std::string FaultCountText(const FaultCount& c) {
  const std::string count = c.always ? "always" : std::to_string(c.n);
  return c.skip > 0 ? count + " after " + std::to_string(c.skip) : count;
}

bool ParseBenchConfig(const IniDocument& doc, BenchConfig* config, std::string* error) {
  // Everything is collected in a local and moved to *config at the very end, so a failed parse
  // leaves the caller's configuration as it was.
  BenchConfig out;
  auto fail = [&](const std::string& section, const std::string& key, const std::string& why) {
    if (error) {
      *error = "bench.ini line " + std::to_string(doc.LineOf(section, key)) + ": [" + section +
               "] " + why;
    }
    return false;
  };
  bool have_bench = false;
  for (const std::string& section : doc.Sections()) {
    if (EqualsNoCase(section, "Bench")) {
      have_bench = true;
      for (const auto& [key, value] : doc.Entries(section)) {
        std::string why;
        if (!ApplyBenchEntry(key, value, &out.bench, &why)) return fail(section, key, why);
      }
      continue;
    }
    int number;
    if (!HubNumber(section, &number))
      return fail(section, "", "unknown section; expected [Bench] or [Hub N] with N from 0 to 255");
    HubConfig hub;
    hub.number = number;
    hub.section = section;
    std::set<std::string> given;
    // Speed decides several defaults, so it is applied first.
    if (auto speed = doc.Get(section, "Speed")) {
      std::string why;
      if (!ApplyHubEntry("Speed", *speed, &hub, &why)) return fail(section, "Speed", why);
    }
    for (const auto& [key, value] : doc.Entries(section)) {
      std::string why;
      if (!ApplyHubEntry(key, value, &hub, &why)) return fail(section, key, why);
      given.insert(Lower(key));
    }
    // The defaults take part in this test. FlashSize=0x8000 alone fails because CodeSize stays at
    // 0x10000, and the error then points to FlashSize, the key that is really in the file.
    if (hub.code_size < 256 || hub.code_size % 256 || hub.code_size > hub.flash_size)
      return fail(section, given.count("codesize") ? "CodeSize" : "FlashSize",
                  "CodeSize must be a multiple of 256, at least 256 and no larger than FlashSize");
    if (hub.flash_size % 256)
      return fail(section, "FlashSize", "FlashSize must be a multiple of 256");
    // The version takes the bytes at this address and the next, so with a CodeSize of 0x10000 the
    // highest valid address is 0xFFFE. The setter's limit of 64 MiB keeps the addition from
    // wrapping.
    if (hub.fw_version_addr + 2 > hub.code_size)
      return fail(section, "FwVersionAddr", "FwVersionAddr must leave two bytes inside CodeSize");
    ApplyDefaults(&hub, given);
    out.hubs.push_back(std::move(hub));
  }
  if (!have_bench) {
    if (error) *error = "bench.ini has no [Bench] section";
    return false;
  }
  // Hub searches by halves and needs this order. It also places equal numbers side by side, so
  // comparing neighbours is enough to find duplicates.
  std::sort(out.hubs.begin(), out.hubs.end(),
            [](const HubConfig& a, const HubConfig& b) { return a.number < b.number; });
  for (size_t i = 1; i < out.hubs.size(); ++i) {
    if (out.hubs[i].number == out.hubs[i - 1].number)
      return fail(out.hubs[i].section, "", "the same hub number appears twice");
  }
  *config = std::move(out);
  return true;
}

}  // namespace qshub::emu
