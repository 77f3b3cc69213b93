/*
 * Supplies the kernel's thread id and routes message texts to the installed presenter or, without
 * one, to standard error.
 */
#include "platform/system.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>

#include "platform/console.h"

namespace platform {
namespace {
std::atomic<MessageBoxPresenter> g_presenter{nullptr};
}

uint32_t CurrentThreadId() {
  return static_cast<uint32_t>(syscall(SYS_gettid));
}

void SetMessageBoxPresenter(MessageBoxPresenter presenter) {
  g_presenter.store(presenter);
}

void ShowMessageBox(const std::string& text) {
  // Loaded once, so a concurrent reset cannot make the pointer null between test and call.
  if (MessageBoxPresenter presenter = g_presenter.load()) {
    presenter(text);
    return;
  }
  WriteStderr(text + "\n");
}

}  // namespace platform
