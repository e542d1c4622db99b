// The LZMA stream reader and decoder as the boot sequence sees them.
#pragma once

#include <cstdint>

namespace corvane {
enum class [[nodiscard]] decode_result : uint32_t { success = 0, data_error = 1 };
}  // namespace corvane

extern "C" {
// Next stream byte (0..255); moves stream_cursor on and counts stream_remaining down.
uint32_t stream_read_byte();
// Takes the 13 header bytes; true when the properties byte is below 225.
[[nodiscard]] bool read_stream_header();
// Decompresses the stream to kernel_load_address; success or a data error.
corvane::decode_result lzma_decode();
}
