// Definitions of the loader globals. This file is compiled with
// -fno-toplevel-reorder and the linker script places its .bss first, so the words
// lie in the BSS in the order written here.
#include "image/loader_globals.hpp"

extern "C" {
uint32_t stream_remaining;
const uint8_t* stream_cursor;
uint32_t lzma_lc;
uint32_t lzma_lp;
uint32_t lzma_pb;
uint32_t kernel_size;
uint32_t kernel_load_address;
}
