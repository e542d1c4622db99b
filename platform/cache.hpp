// Cache maintenance by address, and the memory barrier.
//
// On the board: the CACHE instruction on the line that holds the address, and sync.
// Both CACHE operations act only where the cache holds the line. On the host the
// calls are recorded by the host twin so that tests can read the sequence back.
#pragma once

#include <cstdint>

namespace corvane {

// CACHE operation codes (op field: cache select in bits 1..0, operation in 4..2).
constexpr uint32_t cache_op_hit_writeback_invalidate_d = 0x15u;
constexpr uint32_t cache_op_hit_invalidate_i = 0x10u;

#if defined(CORVANE_TARGET)

inline void cache_hit_writeback_invalidate_d(uint32_t address) {
  asm volatile("cache %0, 0(%1)" ::"i"(cache_op_hit_writeback_invalidate_d), "r"(address)
               : "memory");
}

inline void cache_hit_invalidate_i(uint32_t address) {
  asm volatile("cache %0, 0(%1)" ::"i"(cache_op_hit_invalidate_i), "r"(address) : "memory");
}

inline void memory_sync() { asm volatile("sync" ::: "memory"); }

#else

void cache_hit_writeback_invalidate_d(uint32_t address);
void cache_hit_invalidate_i(uint32_t address);
void memory_sync();

#endif

}  // namespace corvane
