/*
 * Process-level helpers over Linux calls, independent of each other except that
 * SetMessageBoxPresenter() swaps the atomic pointer through which ShowMessageBox() sends its text.
 */
#include "platform/system.h"

#include <sys/random.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <ctime>

#include "platform/console.h"

namespace platform {
namespace {
std::atomic<MessageBoxPresenter> g_presenter{nullptr};
}

uint32_t CurrentThreadId() {
  return static_cast<uint32_t>(syscall(SYS_gettid));
}

std::string HostName() {
  char name[HOST_NAME_MAX + 1] = {};
  // The last byte is held back, so a name cut to fit still ends in the zero set above.
  if (gethostname(name, sizeof name - 1) != 0) return std::string();
  return name;
}

void RandomBytes(void* buffer, size_t length) {
  auto* bytes = static_cast<uint8_t*>(buffer);
  while (length > 0) {
    const ssize_t n = getrandom(bytes, length, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      // No random source (a kernel older than getrandom): the bytes then
      // differ by the time, the process and a count.
      static std::atomic<uint64_t> counter{0};
      timespec now{};
      clock_gettime(CLOCK_REALTIME, &now);
      const uint64_t words[2] = {
          static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec),
          (static_cast<uint64_t>(getpid()) << 32) ^ ++counter};
      for (size_t i = 0; i < length; ++i) {
        // Takes the two words in turn, low byte first: byte 9 is words[1] >> 8, and byte 16 starts
        // again at words[0].
        bytes[i] = static_cast<uint8_t>(words[(i / 8) % 2] >> (8 * (i % 8)));
      }
      return;
    }
    bytes += n;
    length -= static_cast<size_t>(n);
  }
}

void SetMessageBoxPresenter(MessageBoxPresenter presenter) {
  g_presenter.store(presenter);
}

void ShowMessageBox(const std::string& text) {
  // Loaded once, so the pointer tested is the one called even if another thread resets it
  // meanwhile.
  if (MessageBoxPresenter presenter = g_presenter.load()) {
    presenter(text);
    return;
  }
  WriteStderr(text + "\n");
}

}  // namespace platform
