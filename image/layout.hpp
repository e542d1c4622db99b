// The link-time layout of a loader image, computed on the host. loader.ld fixes the
// layout for the link; the image tool computes it again from the linked file's
// stream_start and the stream's length, refuses to write an image whose linked
// symbols differ, checks the placement rule and writes the layout report.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "image/stream_header.hpp"

namespace corvane::image {

// The rounding of image_end to bss_start; loader.ld's LOADER_BSS_ALIGN.
constexpr uint32_t bss_alignment = 8;
// The seven 32-bit loader globals.
constexpr uint32_t loader_globals_bytes = 28;
// bss_end is rounded up to this: the stack pointer's alignment.
constexpr uint32_t stack_alignment = 8;

// The five layout symbols. 64-bit so that an oversize stream shows as too large
// instead of wrapping around the address space.
struct image_layout {
  uint64_t stream_start;
  uint64_t image_end;
  uint64_t bss_start;
  uint64_t bss_end;
  uint64_t stack_top;

  bool operator==(const image_layout&) const = default;
};

image_layout compute_layout(uint64_t stream_start, uint64_t stream_length);

// Bytes of the decoder's probability array for lc + lp.
uint64_t probability_array_bytes(uint32_t lc, uint32_t lp);

// Why the image could not be placed at the load address, or nothing: startup's
// move reads bss_start - link_address bytes from the placed copy, and those must
// end at or below the link address.
std::optional<std::string> placement_problem(const image_layout& layout);

// The layout report: the five symbols, the memory map, the kernel room used and
// left, and the end of the probability array with the RAM it needs.
struct report_inputs {
  image_layout layout;
  stream_header header;
  bool header_valid;  // false only for a stream let through unchecked
};
std::string layout_report(const report_inputs& in);

}  // namespace corvane::image
