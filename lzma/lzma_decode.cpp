// The loader's decoder entry: the core over the fixed places of the boot.
#include <cstdint>

#include "image/layout_symbols.hpp"
#include "image/loader_globals.hpp"
#include "lzma/lzma_decode_core.hpp"

extern "C" corvane::decode_result lzma_decode() {
  // The input ends at stream_cursor + stream_remaining, which is image_end. The sum is
  // taken on addresses modulo 2^32, so a stream region shorter than its 13-byte
  // header (stream_remaining wrapped round) gives an end below the cursor, and
  // rc_init fails with a data error instead of reading on.
  const uintptr_t cursor = reinterpret_cast<uintptr_t>(stream_cursor);
  const auto* const input_end = reinterpret_cast<const uint8_t*>(cursor + stream_remaining);
  auto* const output = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(kernel_load_address));
  auto* const probability_array = reinterpret_cast<uint32_t*>(stack_top);
  return corvane::lzma_decode_core(output, kernel_size, stream_cursor, input_end,
                                   probability_array, {lzma_lc, lzma_lp, lzma_pb});
}
