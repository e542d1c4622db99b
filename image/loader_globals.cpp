// Definitions of the loader globals. On the target they share one named BSS
// section, emitted in the order written here (-fno-toplevel-reorder), so that the
// linker script can place them at bss_start and check each word's offset. The
// section is word-aligned: the assembler pads the default .bss of this target to
// 16 bytes, which would move the globals off bss_start and grow the BSS past 28.
#include "image/loader_globals.hpp"

#if defined(CORVANE_TARGET)
#define LOADER_GLOBAL __attribute__((section(".bss.loader_globals")))
#else
#define LOADER_GLOBAL
#endif

extern "C" {
LOADER_GLOBAL uint32_t stream_remaining;
LOADER_GLOBAL const uint8_t* stream_cursor;
LOADER_GLOBAL uint32_t lzma_lc;
LOADER_GLOBAL uint32_t lzma_lp;
LOADER_GLOBAL uint32_t lzma_pb;
LOADER_GLOBAL uint32_t kernel_size;
LOADER_GLOBAL uint32_t kernel_load_address;
}
