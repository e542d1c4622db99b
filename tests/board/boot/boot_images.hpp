// Images for the boot tests, built by the image tool at test time in a directory of
// this process's own, and the small readers the tests share.
#pragma once

#include "board/board.hpp"

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace boot_test {

using bytes = std::vector<uint8_t>;

// The outputs of one run of the image tool, with the layout read from the symbols.
struct image {
  bytes flat;      // loader.bin
  bytes wrapper;   // loader.elf
  bytes symbols;   // loader-symbols.elf
  uint32_t stream_start = 0;
  uint32_t image_end = 0;
  uint32_t bss_start = 0;
  uint32_t bss_end = 0;
  uint32_t stack_top = 0;
  uint32_t boot_main = 0;
  uint32_t halt_system = 0;       // its first instruction
  uint32_t halt_system_end = 0;   // one past its last

  // The LZMA stream as it lies in the flat image.
  bytes stream() const;
};

// Packs a raw kernel into an image.
image image_of_kernel(const bytes& kernel, std::string_view name);
// Builds an image around a ready stream; unchecked lets the loader, not the tool,
// refuse its header.
image image_of_stream(const bytes& stream, std::string_view name, bool unchecked);

bytes demo_kernel();                 // the staged demo kernel
const image& demo_image();           // built once per process
bytes read_file(const std::string& path);

// The wire bytes of console text: every LF followed by CR.
std::string on_wire(std::string_view text);

// The demo kernel's "name=xxxxxxxx" fields, from the console after its greeting.
std::map<std::string, uint32_t> kernel_report(std::string_view console);

// Boot options for an image's ELF wrapper, placed at `at`, stopping at the kernel.
corvane::board::boot_options wrapper_at(const image& img, uint32_t at);

// liblzma's .lzma encoder with an end marker, the declared size then patched to
// `declared` (the size field's 64 bits, little-endian).
bytes stream_with_end_marker(const bytes& data, uint64_t declared);
// A stream with its header's size field replaced.
bytes with_declared_size(bytes stream, uint64_t declared);

}  // namespace boot_test
