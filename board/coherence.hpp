// The cache-coherence checker: what the board knows of each 32-byte line of RAM
// between a store and the cache maintenance that must follow it before the line's
// bytes may run as code.
//
// The emulator has no caches: every fetch reads RAM. A real 24Kc fetches through an
// instruction cache that never snoops the data cache, so code written by stores runs
// as written only after its lines have been written back from the data cache
// (Hit_Writeback_Invalidate_D) and dropped from the instruction cache
// (Hit_Invalidate_I). The checker keeps two bits a line and faults a fetch that a
// real board could have served stale:
//
//  - a store through kseg0 (cached) sets both bits: the new bytes sit in the data
//    cache and the instruction cache may hold the line's old bytes;
//  - a store through kseg1 (uncached) sets only the instruction-cache bit: the bytes
//    go straight to memory, so there is nothing to write back (the board assumes that
//    no cached copy of the line is dirty behind it), but a cached fetch may still hit
//    the old bytes in the instruction cache;
//  - Hit_Writeback_Invalidate_D on the line clears the data-cache bit, Hit_Invalidate_I
//    clears the instruction-cache bit; the order of the two does not matter to the
//    checker, since no fetch can fall between them unnoticed;
//  - a fetch through kseg0 needs both bits clear; a fetch through kseg1 bypasses the
//    instruction cache and needs only the data-cache bit clear.
//
// Everything that the host writes (the first stage placing an image, a test's setup)
// is taken as coherent: the first stage is trusted to leave the caches clean.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/addresses.hpp"
#include "platform/cache.hpp"

namespace corvane::board {

class coherence_tracker {
 public:
  coherence_tracker() = default;
  ~coherence_tracker();
  coherence_tracker(const coherence_tracker&) = delete;
  coherence_tracker& operator=(const coherence_tracker&) = delete;

  static constexpr uint8_t data_dirty = 1;   // stored since the last D write-back
  static constexpr uint8_t inst_stale = 2;   // stored since the last I invalidate

  // Lines of `ram_size` bytes of RAM from physical 0, all coherent.
  void reset(uint32_t ram_size);

  // A store of `size` bytes at a kseg0 or kseg1 address in RAM.
  void store(uint32_t va, uint32_t size) {
    const uint32_t pa = va & phys_mask;
    const uint8_t bits = is_kseg1(va) ? inst_stale : data_dirty | inst_stale;
    const uint32_t first = pa / line_size;
    const uint32_t last = (pa + size - 1) / line_size;  // a store spans at most two lines
    if (last >= line_count_) return;
    lines_[first] |= bits;
    lines_[last] |= bits;
    touched_[first / state_page] = 1;
    touched_[last / state_page] = 1;
  }

  // A CACHE instruction on `address` with operation `op`. Returns whether the checker
  // knows the operation (Hit_Writeback_Invalidate_D or Hit_Invalidate_I).
  bool cache_op(uint32_t op, uint32_t address);

  // A fetch of the instructions [va, va + size), kseg0 or kseg1; the text of the
  // fault when one of their lines is not coherent for that segment, else nullopt.
  std::optional<std::string> check_fetch(uint32_t va, uint32_t size) const {
    const uint8_t need = is_kseg1(va) ? data_dirty : data_dirty | inst_stale;
    const uint32_t pa = va & phys_mask;
    const uint32_t first = pa / line_size;
    const uint32_t last = (pa + size - 1) / line_size;
    for (uint32_t line = first; line <= last && line < line_count_; ++line) {
      if ((lines_[line] & need) != 0) return fault_text(va, line);
    }
    return std::nullopt;
  }


 private:
  static constexpr uint32_t line_size = cache_line_size;
  static constexpr uint32_t phys_mask = kseg_size - 1u;
  static bool is_kseg1(uint32_t va) { return va >= kseg1_base && va - kseg1_base < kseg_size; }

  // Lines whose state bytes share a 4 KiB page of the state array.
  static constexpr uint32_t state_page = 4096u;

  std::string fault_text(uint32_t va, uint32_t line) const;

  // One byte per line: data_dirty | inst_stale. Mapped on demand and cleared page by
  // page: a run stores to a few places of RAM, and touching the whole array (2 MiB
  // for 64 MiB of RAM) on every boot costs more than a small boot itself.
  uint8_t* lines_ = nullptr;
  uint32_t line_count_ = 0;
  std::vector<uint8_t> touched_;  // per page of lines_: stored to since the reset
};

}  // namespace corvane::board
