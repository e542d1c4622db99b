// 32-bit device register access: the only way loader code reaches hardware registers.
//
// On the board these are plain volatile word accesses at kseg1 addresses, with no
// barrier: the uncached segment keeps them out of the caches and in program order.
// On the host the same calls go to the host twin (platform/host), which hands them
// to a device model and records every access for the tests.
#pragma once

#include <cstdint>

namespace corvane {

#if defined(CORVANE_TARGET)

inline uint32_t mmio_read32(uint32_t address) {
  return *reinterpret_cast<volatile uint32_t*>(address);
}

inline void mmio_write32(uint32_t address, uint32_t value) {
  *reinterpret_cast<volatile uint32_t*>(address) = value;
}

#else

uint32_t mmio_read32(uint32_t address);
void mmio_write32(uint32_t address, uint32_t value);

#endif

}  // namespace corvane
