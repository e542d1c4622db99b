// The LZMA stream reader and decoder as the boot sequence sees them.
//
// The stream is one .lzma stream: a 13-byte header (properties byte, 32-bit
// dictionary size, 64-bit uncompressed size, all little-endian), then the
// range-coded data up to image_end. read_stream_header takes the header through
// stream_read_byte and leaves the loader globals for lzma_decode, which reads the
// range-coded data in place and writes the kernel at kernel_load_address.
#pragma once

#include <cstdint>

namespace corvane {

enum class [[nodiscard]] decode_result : uint32_t { success = 0, data_error = 1 };

// Bytes of the .lzma header: properties byte, dictionary size, uncompressed size.
constexpr uint32_t stream_header_size = 13u;
constexpr uint32_t stream_properties_block_size = 5u;  // properties byte + dictionary size
// Properties bytes d = (pb * 5 + lp) * 9 + lc below this value are valid: lc 0..8,
// lp 0..4, pb 0..4.
constexpr uint32_t lc_limit = 9u;
constexpr uint32_t lp_limit = 5u;
constexpr uint32_t pb_limit = 5u;
constexpr uint32_t properties_limit = lc_limit * lp_limit * pb_limit;  // 225

}  // namespace corvane

extern "C" {
// Next stream byte (0..255); moves stream_cursor on and counts stream_remaining down.
// Tests no bound: only read_stream_header calls it, 13 times.
uint32_t stream_read_byte();
// Takes the 13 header bytes, stores kernel_size, then tests the properties byte:
// true when it is below 225 (lzma_lc, lzma_lp and lzma_pb written), false otherwise
// (only kernel_size written). All 13 bytes are taken in both cases.
[[nodiscard]] bool read_stream_header();
// Decompresses the stream from stream_cursor up to stream_cursor + stream_remaining
// into kernel_size bytes at kernel_load_address, with the probability array at
// stack_top. Target build only; the host runs the same core on buffers.
corvane::decode_result lzma_decode();
}
