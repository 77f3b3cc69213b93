// splitmix64: the bench's one source of seeded numbers (its seeded faults and the bytes an
// interrupted write leaves). Small, seedable and identical on every machine, so that a seed
// names the same run everywhere.
#pragma once

#include <cstdint>

namespace qshub::emu {

inline uint64_t Mix(uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

}  // namespace qshub::emu
