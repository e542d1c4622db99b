// The loader's globals: seven 32-bit words at the start of the BSS, in this order.
// startup clears them; boot_main and the stream reader write each before it is read.
#pragma once

#include <cstdint>

extern "C" {
extern uint32_t stream_remaining;        // stream bytes not yet taken by stream_read_byte
extern const uint8_t* stream_cursor;     // address of the next stream byte
extern uint32_t lzma_lc;                 // literal context bits, 0..8
extern uint32_t lzma_lp;                 // literal position bits, 0..4
extern uint32_t lzma_pb;                 // position bits, 0..4
extern uint32_t kernel_size;             // low 32 bits of the declared uncompressed size
extern uint32_t kernel_load_address;     // output base, first flushed line and entry
}
