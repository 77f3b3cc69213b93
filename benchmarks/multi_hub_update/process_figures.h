// What a run of several hubs costs the process beside its wall time, for the multi-hub
// benchmarks: the processor time it used (all threads, user and system), and the peaks of its
// threads, open descriptors and resident memory while it ran, sampled from /proc/self every few
// milliseconds by a thread of its own (one more thread, one more descriptor while it reads).
#pragma once

#include <dirent.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

namespace emulated_station {

struct ProcessPeaks {
  double cpuMs = 0;
  long threads = 0;
  long descriptors = 0;
  long rssKiB = 0;
};

class ProcessSampler {
 public:
  ProcessSampler() : m_cpuAtStart(CpuMs()), m_thread([this] { Sample(); }) {}
  ~ProcessSampler() { Stop(); }
  ProcessSampler(const ProcessSampler&) = delete;
  ProcessSampler& operator=(const ProcessSampler&) = delete;

  // Ends the sampling; the figures of the run so far.
  ProcessPeaks Stop() {
    if (m_thread.joinable()) {
      m_stop = true;
      m_thread.join();
      m_peaks.cpuMs = CpuMs() - m_cpuAtStart;
      // The sampler itself is not the run's.
      m_peaks.threads -= 1;
      m_peaks.descriptors -= 1;
    }
    return m_peaks;
  }

  static double CpuMs() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0 +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
  }

 private:
  void Sample() {
    while (!m_stop) {
      ReadStatus();
      m_peaks.descriptors = std::max(m_peaks.descriptors, CountDescriptors());
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  void ReadStatus() {
    FILE* status = std::fopen("/proc/self/status", "r");
    if (status == nullptr) return;
    char line[256];
    while (std::fgets(line, sizeof line, status) != nullptr) {
      long value = 0;
      if (std::sscanf(line, "Threads: %ld", &value) == 1) {
        m_peaks.threads = std::max(m_peaks.threads, value);
      } else if (std::sscanf(line, "VmRSS: %ld", &value) == 1) {
        m_peaks.rssKiB = std::max(m_peaks.rssKiB, value);
      }
    }
    std::fclose(status);
  }
  static long CountDescriptors() {
    DIR* fds = opendir("/proc/self/fd");
    if (fds == nullptr) return 0;
    long n = 0;
    while (const dirent* entry = readdir(fds)) {
      if (entry->d_name[0] != '.') ++n;
    }
    closedir(fds);
    return n - 1;  // the listing's own
  }

  std::atomic<bool> m_stop{false};
  ProcessPeaks m_peaks;
  double m_cpuAtStart;
  std::thread m_thread;
};

}  // namespace emulated_station
