// Small process-level services: thread ids and message boxes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

// Kernel id of the calling thread, shown in trace lines.
uint32_t CurrentThreadId();

// The machine's host name; empty when it has none.
std::string HostName();

// Fills the buffer from the kernel's random source.
void RandomBytes(void* buffer, size_t length);

// Message boxes: a line on standard error in console mode. The dialog installs
// its own presenter while it runs; nullptr restores the console form.
using MessageBoxPresenter = void (*)(const std::string& text);
void SetMessageBoxPresenter(MessageBoxPresenter presenter);
void ShowMessageBox(const std::string& text);

}  // namespace platform
