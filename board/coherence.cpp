#include "board/coherence.hpp"

#include <algorithm>

#include "board/machine.hpp"

namespace corvane::board {

void coherence_tracker::reset(uint32_t ram_size) {
  lines_.assign(ram_size / line_size, 0);
}

bool coherence_tracker::cache_op(uint32_t op, uint32_t address) {
  uint8_t clears = 0;
  if (op == hit_writeback_invalidate_d) clears = data_dirty;
  else if (op == hit_invalidate_i) clears = inst_stale;
  else return false;
  const uint32_t line = (address & phys_mask) / line_size;
  if (line < lines_.size()) lines_[line] &= static_cast<uint8_t>(~clears);
  return true;
}

std::string coherence_tracker::fault_text(uint32_t va, uint32_t line) const {
  const uint32_t pa = line * line_size;
  const uint32_t line_va = (va & ~phys_mask) | pa;
  const uint8_t bits = lines_[line];
  std::string missing;
  if ((bits & data_dirty) != 0) missing = "written back from the data cache (Hit_Writeback_Invalidate_D)";
  if (!is_kseg1(va) && (bits & inst_stale) != 0) {
    if (!missing.empty()) missing += " nor ";
    missing += "invalidated in the instruction cache (Hit_Invalidate_I)";
  }
  return "cache coherence: instruction fetch at " + hex(va) + " from the line at " + hex(line_va) +
         " (physical " + hex(pa) + "), which was stored to and not " + missing + " since";
}

}  // namespace corvane::board
