// An allocator that takes its memory straight from the kernel (mmap) and gives it back at once
// (munmap), for the image-sized work buffers of a hub's update. From malloc, each hub thread's
// buffers would grow an arena of that thread's own, which keeps the memory after the update:
// a gang of many hubs would end with many images' worth of memory that no one uses.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

template <typename T>
struct PageAllocator {
  using value_type = T;

  PageAllocator() = default;
  template <typename U>
  PageAllocator(const PageAllocator<U>&) {}  // NOLINT(google-explicit-constructor)

  T* allocate(size_t n) {
    if (n == 0) return nullptr;
    if (n > static_cast<size_t>(-1) / sizeof(T)) throw std::bad_alloc();
    void* p =
        mmap(nullptr, n * sizeof(T), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    return static_cast<T*>(p);
  }
  void deallocate(T* p, size_t n) {
    if (p != nullptr) munmap(p, n * sizeof(T));
  }

  template <typename U>
  bool operator==(const PageAllocator<U>&) const {
    return true;
  }
  template <typename U>
  bool operator!=(const PageAllocator<U>&) const {
    return false;
  }
};

// Bytes of an image-sized work buffer.
using PageBuffer = std::vector<uint8_t, PageAllocator<uint8_t>>;
