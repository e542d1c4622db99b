// Cache maintenance by address over a range.
#include "boot/boot.hpp"

#include "platform/addresses.hpp"
#include "platform/cache.hpp"

extern "C" void flush_cache_range(uint32_t start, uint32_t end) {
  if (end <= start) {
    return;
  }
  // The loop ends on equality with the last line, so a range that reaches the top
  // of the address space cannot wrap the line address around.
  const uint32_t last_line = (end - 1u) & corvane::cache_line_mask;
  for (uint32_t line = start & corvane::cache_line_mask;; line += corvane::cache_line_size) {
    corvane::cache_hit_writeback_invalidate_d(line);
    corvane::cache_hit_invalidate_i(line);
    if (line == last_line) {
      break;
    }
  }
}
