/*
 * Works out the addresses of a loader image from the start and length of its LZMA stream, then
 * checks and prints them. compute_layout derives the five symbols upwards, each from the one below
 * it; placement_problem and layout_report only read that result. The arithmetic is unsigned, so
 * the differences taken from link_address need a layout that lies at or above it. For the report,
 * probability_array_bytes gives the size of the decoder's array, which begins at stack_top.
 */
#include "image/layout.hpp"

#include <cstdio>

#include "platform/addresses.hpp"

namespace corvane::image {

namespace {

constexpr uint64_t round_up(uint64_t value, uint64_t alignment) {
  // The division drops the remainder, so adding alignment - 1 first lifts a value to the next
  // multiple and leaves an exact one alone: with alignment 8, 13 gives 20 / 8 * 8 = 16, and 16
  // stays 16. The alignment must not be 0.
  return (value + alignment - 1) / alignment * alignment;
}

// The probability array: 1846 words of fixed contexts plus 768 per literal coder.
constexpr uint64_t fixed_probabilities = 1846;
constexpr uint64_t literal_coder_probabilities = 0x300;
constexpr uint64_t probability_bytes = 4;

// Eight digits are a minimum, not a limit: an address past 32 bits prints wider, so an oversize
// layout shows in the report.
std::string hex(uint64_t value) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "0x%08llX", static_cast<unsigned long long>(value));
  return buf;
}

void map_line(std::string& out, uint64_t from, uint64_t to, const std::string& what) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "  %s  %s  %10llu  ", hex(from).c_str(), hex(to).c_str(),
                static_cast<unsigned long long>(to - from));
  out += buf;
  out += what;
  out += '\n';
}

}  // namespace

image_layout compute_layout(uint64_t stream_start, uint64_t stream_length) {
  image_layout l{};
  l.stream_start = stream_start;
  l.image_end = stream_start + stream_length;
  l.bss_start = round_up(l.image_end, bss_alignment);
  // bss_start is a multiple of 8 here, so the 28 bytes of globals round up to a BSS of 32 bytes.
  l.bss_end = round_up(l.bss_start + loader_globals_bytes, stack_alignment);
  l.stack_top = l.bss_end + stack_size;
  return l;
}

// Each step in lc + lp doubles the literal part. For lc 1 and lp 2 it is 768 << 3 = 6144 words;
// with the 1846 fixed ones that makes 7990 words, or 31960 bytes.
uint64_t probability_array_bytes(uint32_t lc, uint32_t lp) {
  return probability_bytes *
         (fixed_probabilities + (literal_coder_probabilities << (lc + lp)));
}

std::optional<std::string> placement_problem(const image_layout& layout) {
  const uint64_t moved = layout.bss_start - link_address;
  if (moved > kernel_room) {
    return "the image with its gap before the BSS takes " + std::to_string(moved) +
           " bytes; placed at " + hex(kernel_load_address_value) +
           " it would overlap its own copy at " + hex(link_address) + " (at most " +
           std::to_string(kernel_room) + " bytes fit)";
  }
  return std::nullopt;
}

std::string layout_report(const report_inputs& in) {
  const image_layout& l = in.layout;
  const uint64_t image_size = l.image_end - link_address;
  const uint64_t load = kernel_load_address_value;
  const uint64_t kernel = in.header.uncompressed_size;
  std::string out;

  out += "layout symbols\n";
  out += "  stream_start  " + hex(l.stream_start) + "\n";
  out += "  image_end     " + hex(l.image_end) + "\n";
  out += "  bss_start     " + hex(l.bss_start) + "\n";
  out += "  bss_end       " + hex(l.bss_end) + "\n";
  out += "  stack_top     " + hex(l.stack_top) + "  (initial stack pointer " +
         hex(l.stack_top - stack_entry_offset) + ")\n";

  out += "memory map (kseg0; each range up to, not including, its second address)\n";
  map_line(out, load, load + image_size, "the image where the ELF wrapper places it");
  map_line(out, load, link_address, "room for the decompressed kernel");
  if (in.header_valid) map_line(out, load, load + kernel, "the kernel after decompression");
  map_line(out, link_address, l.stream_start, "code and read-only data");
  map_line(out, l.stream_start, l.image_end, "the LZMA stream");
  map_line(out, l.image_end, l.bss_start, "gap before the BSS");
  map_line(out, l.bss_start, l.bss_end, "BSS");
  map_line(out, l.bss_end, l.stack_top,
           "stack; initial stack pointer " + hex(l.stack_top - stack_entry_offset));

  // What follows depends on the properties byte and the declared size, which mean nothing in a
  // header the loader does not accept, so the report ends here.
  if (!in.header_valid) {
    out += "stream header not accepted by the loader (written unchecked): no kernel room,\n"
           "probability array or RAM figures\n";
    return out;
  }
  const lzma_properties p = unpack_properties(in.header.properties);
  const uint64_t array_end = l.stack_top + probability_array_bytes(p.lc, p.lp);
  map_line(out, l.stack_top, array_end,
           "probability array (lc " + std::to_string(p.lc) + ", lp " + std::to_string(p.lp) +
               ")");

  char buf[200];
  std::snprintf(buf, sizeof buf,
                "stream header: properties 0x%02X (lc %u, lp %u, pb %u), dictionary %u bytes, "
                "kernel %llu bytes\n",
                in.header.properties, p.lc, p.lp, p.pb, in.header.dictionary_size,
                static_cast<unsigned long long>(kernel));
  out += buf;
  // The room left is an unsigned difference, so it is meaningful only while the kernel is no
  // larger than kernel_room.
  std::snprintf(buf, sizeof buf, "kernel room: %llu of %u bytes used, %llu left\n",
                static_cast<unsigned long long>(kernel), kernel_room,
                static_cast<unsigned long long>(kernel_room - kernel));
  out += buf;
  // kseg0 maps physical memory from address 0 upwards, so taking its base off array_end gives both
  // the physical end address and the number of bytes of RAM needed.
  std::snprintf(buf, sizeof buf,
                "probability array ends at %s: the RAM must reach physical %s (%llu bytes)\n",
                hex(array_end).c_str(), hex(array_end - kseg0_base).c_str(),
                static_cast<unsigned long long>(array_end - kseg0_base));
  out += buf;
  return out;
}

}  // namespace corvane::image
