// The ELF wrapper: an ELF32 big-endian executable whose one PT_LOAD segment is the
// flat loader image byte for byte, placed and entered at the load address. The
// writer is a pure function of the flat image; the file layout is fixed:
//
//   0       ELF header (52 bytes)
//   0x34    the program header (32 bytes)
//   0x54    zeros up to 0x1000
//   0x1000  .text: the flat image, S bytes
//           zeros up to a multiple of 4
//           .symtab (6 entries, 96 bytes), .strtab (81 bytes), .shstrtab (33 bytes)
//           zeros up to a multiple of 4 (always 2: the tables take 210 bytes)
//   e_shoff five section headers (200 bytes); the file ends here
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace corvane::image {

// File offset of the image, and the segment's alignment.
constexpr uint32_t wrapper_text_offset = 0x1000;

struct wrapper_offsets {
  uint32_t symtab;
  uint32_t strtab;
  uint32_t shstrtab;
  uint32_t section_headers;
  uint32_t file_size;
};

// The offsets for an image of image_size bytes.
wrapper_offsets wrapper_layout(uint32_t image_size);

// The largest image the 32-bit file offsets can describe.
constexpr uint32_t wrapper_image_size_max = 0xF0000000u;

// The wrapper around flat_image; throws std::length_error beyond
// wrapper_image_size_max.
std::vector<uint8_t> write_elf_wrapper(std::span<const uint8_t> flat_image);

}  // namespace corvane::image
