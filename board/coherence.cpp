/*
 * Keeps one state byte for each cache line of RAM, recording whether stored data still awaits
 * write-back and whether the instruction cache may be stale. CACHE instructions clear these bits
 * one kind at a time, and whatever is still set on a line explains a refused fetch. The table must
 * be reset before use, since that maps it.
 */
#include "board/coherence.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>

#include "board/machine.hpp"

namespace corvane::board {

coherence_tracker::~coherence_tracker() {
  if (lines_ != nullptr) munmap(lines_, line_count_);
}

void coherence_tracker::reset(uint32_t ram_size) {
  const uint32_t count = ram_size / line_size;
  if (lines_ == nullptr || count != line_count_) {
    if (lines_ != nullptr) munmap(lines_, line_count_);
    void* p = mmap(nullptr, count, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw board_error("cannot allocate the cache-coherence state");
    // Small pages: a huge page would be cleared whole at its first store.
    madvise(p, count, MADV_NOHUGEPAGE);
    lines_ = static_cast<uint8_t*>(p);
    line_count_ = count;
    // A new anonymous mapping reads as zero, so no page needs clearing yet.
    touched_.assign((count + state_page - 1) / state_page, 0);
    return;
  }
  for (size_t page = 0; page < touched_.size(); ++page) {
    // Only marked pages are cleared, so code that sets a state bit must also mark its page.
    if (touched_[page] == 0) continue;
    const size_t begin = page * state_page;
    std::memset(lines_ + begin, 0, std::min<size_t>(state_page, count - begin));
    touched_[page] = 0;
  }
}

bool coherence_tracker::cache_op(uint32_t op, uint32_t address) {
  uint8_t clears = 0;
  if (op == cache_op_hit_writeback_invalidate_d) clears = data_dirty;
  else if (op == cache_op_hit_invalidate_i) clears = inst_stale;
  else return false;
  const uint32_t line = (address & phys_mask) / line_size;
  if (line < line_count_) lines_[line] &= static_cast<uint8_t>(~clears);
  return true;
}

std::string coherence_tracker::fault_text(uint32_t va, uint32_t line) const {
  const uint32_t pa = line * line_size;
  const uint32_t line_va = (va & ~phys_mask) | pa;
  const uint8_t bits = lines_[line];
  std::string missing;
  if ((bits & data_dirty) != 0) missing = "written back from the data cache (Hit_Writeback_Invalidate_D)";
  // kseg1 fetches bypass the instruction cache, so staleness there is not reported.
  if (!is_kseg1(va) && (bits & inst_stale) != 0) {
    if (!missing.empty()) missing += " nor ";
    missing += "invalidated in the instruction cache (Hit_Invalidate_I)";
  }
  return "cache coherence: instruction fetch at " + hex(va) + " from the line at " + hex(line_va) +
         " (physical " + hex(pa) + "), which was stored to and not " + missing + " since";
}

}  // namespace corvane::board
