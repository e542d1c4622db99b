// The boot sequence: banner, stream window, header, decoding, the kernel flush and
// the start line. boot_main (boot_main.S) calls it and, when it returns, enters the
// kernel; every failure ends here in halt_system.
#include "boot/boot.hpp"

#include "console/console.hpp"
#include "image/layout_symbols.hpp"
#include "image/loader_globals.hpp"
#include "lzma/lzma.hpp"
#include "platform/addresses.hpp"
#include "platform/stop.hpp"

#include <cstdint>

namespace {

inline uint32_t address_of(const uint8_t* p) { return reinterpret_cast<uintptr_t>(p); }

}  // namespace

extern "C" void boot_sequence() {
  console_printf("\n\nCorvane kernel loader for AR7XXX/AR9XXX\n");
  console_printf("Loads an LZMA-compressed kernel to its load address and starts it.\n");

  kernel_load_address = corvane::kernel_load_address_value;
  stream_cursor = stream_start;
  stream_remaining = address_of(image_end) - address_of(stream_start);

  if (!read_stream_header()) {
    console_printf("Incorrect LZMA stream properties!\n");
    halt_system();
  }
  // A kernel larger than its room would be decoded over the running loader.
  if (kernel_size > corvane::kernel_room) {
    console_printf("Kernel does not fit below the loader!\n");
    halt_system();
  }

  console_printf("Decompressing kernel... ");
  if (lzma_decode() != corvane::decode_result::success) {
    console_printf("failed, ");
    console_printf("data error!\n");
    halt_system();
  }
  console_printf("done!\n");

  // Over the declared size, also when an end marker stopped the decoder earlier;
  // no barrier follows.
  flush_cache_range(kernel_load_address, kernel_load_address + kernel_size);
  console_printf("Starting kernel at %08x...\n\n", kernel_load_address);
}

extern "C" void halt_system() {
  console_printf("\nSystem halted!\n");
  corvane::stop_forever();
}
