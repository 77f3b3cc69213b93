// How the time to load an INI file grows with its size, for the program's engine (CIniFile, from
// bytes in memory) and for the bench's (bench.ini: IniDocument and its decoding into the hubs'
// settings): files of n, 4n and 16n keys (or hubs), each loaded in turns with the others, the
// medians set side by side, with the time per key (or hub). A load linear in the file's size
// takes the same time per key at every size (a little more once its tables outgrow the
// processor's caches); one that compares every name with every earlier one takes 16 times as
// long per key at 16n.
//
// Limit: the largest file of each kind within 4 times the smallest's time per key. The exit
// status is 0 when every load succeeded and the limits held.
//
//   ini_load_bench [runs]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "config/ini_file.h"
#include "emulator/bench_config.h"
#include "emulator/ini.h"

namespace {

constexpr double kLimit = 4.0;

// One section of `keys` keys, the form a large user file takes.
std::string ProgramFile(int keys) {
  std::string text = "[Ambrevo Config]\r\n";
  for (int i = 0; i < keys; ++i)
    text += "Key " + std::to_string(i) + "=" + std::to_string(i) + "\r\n";
  return text;
}

// A bench.ini of `hubs` hubs, as qshub-emu init writes one (with a serial and a version address
// each, as the multi-hub benchmarks set them).
std::string BenchFile(int hubs) {
  std::string text =
      "[Bench]\nResetAbsentMs=0\nQuickResetAbsentMs=0\nEraseMs=0\nSpiEraseMs=0\nSpiWriteMs=0\n"
      "Seed=1\nLog=0\n";
  for (int n = 0; n < hubs; ++n) {
    text += "\n[Hub " + std::to_string(n) +
            "]\nSpeed=3\nPresent=1\nRomCode=0\nFlashSize=0x80000\nCodeSize=0x10000\nScaler=0\n"
            "FwVersionAddr=65282\nSerial=123456789abc\n";
  }
  return text;
}

double TimeMs(const std::function<bool()>& load, bool* ok) {
  const auto start = std::chrono::steady_clock::now();
  *ok = load() && *ok;
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

struct Kind {
  const char* name;
  const char* unit;
  std::vector<int> sizes;
  std::function<bool(const std::string&)> load;
  std::function<std::string(int)> make;
};

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const std::vector<Kind> kinds = {
      {"program INI engine (CIniFile)",
       "keys",
       {10000, 40000, 160000},
       [](const std::string& text) {
         CIniFile file;
         return file.LoadFromBytes(text) && file.Sections()[0].entryNames.size() > 0;
       },
       ProgramFile},
      {"bench.ini (IniDocument and the hubs' settings)",
       "hubs",
       {8, 32, 127},
       [](const std::string& text) {
         qshub::emu::IniDocument doc;
         qshub::emu::BenchConfig config;
         std::string error;
         return doc.Parse(text, &error) && qshub::emu::ParseBenchConfig(doc, &config, &error);
       },
       BenchFile},
  };
  bool ok = true;
  bool held = true;
  for (const Kind& kind : kinds) {
    std::vector<std::string> files;
    for (int n : kind.sizes) files.push_back(kind.make(n));
    std::vector<std::vector<double>> ms(files.size());
    for (int run = 0; run < runs; ++run) {
      for (size_t i = 0; i < files.size(); ++i) {
        ms[i].push_back(TimeMs([&] { return kind.load(files[i]); }, &ok));
      }
    }
    std::printf("%s\n%8s %10s %12s %10s %12s %14s\n", kind.name, kind.unit, "bytes", "median ms",
                "x smallest", "us per one", "x smallest's");
    double smallest = 0, smallestEach = 0, ratioEach = 0;
    for (size_t i = 0; i < files.size(); ++i) {
      std::sort(ms[i].begin(), ms[i].end());
      const double median = ms[i][ms[i].size() / 2];
      const double each = 1000.0 * median / kind.sizes[i];
      if (i == 0) smallest = median, smallestEach = each;
      ratioEach = each / smallestEach;
      std::printf("%8d %10zu %12.3f %10.2f %12.3f %14.2f\n", kind.sizes[i], files[i].size(), median,
                  median / smallest, each, ratioEach);
    }
    const bool within = ratioEach <= kLimit;
    held = held && within;
    std::printf("%d %s: %.2f x the time per one of %d (limit %.0f)%s\n\n", kind.sizes.back(),
                kind.unit, ratioEach, kind.sizes.front(), kLimit, within ? "" : "  EXCEEDED");
  }
  if (!ok) std::printf("a load failed\n");
  return ok && held ? 0 : 1;
}
