// How the process's heap behaves when many threads work at once.
#pragma once

namespace platform {

// From the first call on, the heap no longer grows with the number of threads: a few arenas
// serve all threads, and every block of 128 KiB or more is mapped from the kernel on its own and
// given back when it is freed. By default the C library gives each new thread an arena of its
// own (up to eight per core) and raises the bound for mapped blocks to the largest one freed so
// far, after which such blocks come from the thread's arena and stay there: with one thread per
// hub (a gang, a station), every hub's thread would keep image-sized blocks long after its
// update. Idempotent; safe from any thread.
void KeepHeapFromGrowingPerThread();

}  // namespace platform
