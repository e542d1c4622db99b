// The boot's decoding path on a whole .lzma stream: read_stream_header over the
// loader globals, then the decoder core on the rest, as lzma_decode runs it.
//
// Input and probability array are heap blocks of exactly their size, and the output
// looks like one to AddressSanitizer (see output_block), so any access one byte
// outside them stops the run. The declared size is cut to output_cap (4 MiB) so that
// one input cannot ask for the whole kernel room.
//
// Checked on every input: the header reader takes exactly 13 bytes and refuses
// exactly the properties bytes of 225 and above. After a successful decoding, run
// again over output filled first with 0x00 and then with 0xFF: both runs give the
// same result, the written bytes are a prefix of the output and agree (nothing read
// from bytes not yet written), and the bytes after it keep their fill. A prefix
// shorter than kernel_size is only possible at an end marker, which the decoding
// then meets whatever kernel_size is: with kernel_size one and two past the prefix
// it must end in the same place.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include <sanitizer/asan_interface.h>

#include "fuzz/fuzz_check.hpp"
#include "image/loader_globals.hpp"
#include "lzma/lzma.hpp"
#include "lzma/lzma_decode_core.hpp"

namespace {

using namespace corvane;

constexpr uint32_t output_cap = 4u << 20;
constexpr uint8_t fill_low = 0x00;
constexpr uint8_t fill_high = 0xFF;

// Memory for the runs, faulted in once: a run's output (or probability array) is the
// last `count` elements of a block of the largest size, and the elements before them
// are poisoned for the run, so that AddressSanitizer sees a block of exactly the size
// asked for (the heap redzone follows it). Allocating megabytes afresh for every run
// made page faults the larger part of the time.
template <typename T, uint32_t capacity>
class tail_block {
 public:
  tail_block() : block_(new T[capacity]) {}
  T* take(uint32_t count) {
    ASAN_UNPOISON_MEMORY_REGION(block_.get(), capacity * sizeof(T));
    ASAN_POISON_MEMORY_REGION(block_.get(), (capacity - count) * sizeof(T));
    return block_.get() + (capacity - count);
  }

 private:
  std::unique_ptr<T[]> block_;
};

using output_block = tail_block<uint8_t, output_cap>;
output_block blocks[2];
tail_block<uint32_t, lzma::probability_word_count(lc_limit - 1, lp_limit - 1)> probabilities;

// Decodes into a block; with a fill, the output is filled first. The first run of
// an input goes unfilled: most inputs fail, and filling megabytes would cost more
// than decoding them.
decode_result decode(output_block& block, const uint8_t* input, const uint8_t* input_end,
                     uint32_t size, lzma_properties properties, const uint8_t* fill = nullptr) {
  uint8_t* const output = block.take(size);
  if (fill != nullptr) std::memset(output, *fill, size);
  return lzma_decode_core(output, size, input, input_end,
                          probabilities.take(lzma::probability_word_count(properties.lc,
                                                                           properties.lp)),
                          properties);
}

// Bytes written by both runs: up to the first byte where the fills still show. Not
// instrumented: its comparisons over megabytes are no coverage of the decoder.
__attribute__((no_sanitize("coverage"))) uint32_t written_prefix(const uint8_t* low,
                                                                 const uint8_t* high,
                                                                 uint32_t size) {
  uint32_t n = 0;
  while (n < size && low[n] == high[n]) ++n;
  for (uint32_t i = n; i < size; ++i) {
    FUZZ_CHECK(low[i] == fill_low && high[i] == fill_high);
  }
  return n;
}

__attribute__((no_sanitize("coverage"))) bool same_bytes(const uint8_t* a, const uint8_t* b,
                                                         uint32_t size) {
  for (uint32_t i = 0; i < size; ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // read_stream_header takes its 13 bytes without a bound; the image tool refuses any
  // shorter stream, so the loader never meets one.
  if (size < stream_header_size) return 0;
  const auto stream = std::make_unique<uint8_t[]>(size);
  std::memcpy(stream.get(), data, size);
  const uint8_t* const stream_end = stream.get() + size;

  stream_cursor = stream.get();
  stream_remaining = static_cast<uint32_t>(size);
  const bool header_ok = read_stream_header();
  FUZZ_CHECK(stream_cursor == stream.get() + stream_header_size);
  FUZZ_CHECK(stream_remaining == size - stream_header_size);
  FUZZ_CHECK(header_ok == (data[0] < properties_limit));
  uint32_t declared = 0;  // the low word of the little-endian size
  for (uint32_t i = 4; i-- > 0;) declared = declared << 8 | data[stream_properties_block_size + i];
  FUZZ_CHECK(kernel_size == declared);
  if (!header_ok) return 0;
  FUZZ_CHECK(lzma_lc < lc_limit && lzma_lp < lp_limit && lzma_pb < pb_limit);
  FUZZ_CHECK((lzma_pb * lp_limit + lzma_lp) * lc_limit + lzma_lc == data[0]);

  const lzma_properties properties{lzma_lc, lzma_lp, lzma_pb};
  const uint32_t out_size = kernel_size < output_cap ? kernel_size : output_cap;
  if (decode(blocks[0], stream_cursor, stream_end, out_size, properties) !=
      decode_result::success) {
    return 0;
  }
  FUZZ_CHECK(decode(blocks[0], stream_cursor, stream_end, out_size, properties, &fill_low) ==
             decode_result::success);
  FUZZ_CHECK(decode(blocks[1], stream_cursor, stream_end, out_size, properties, &fill_high) ==
             decode_result::success);
  const uint8_t* const low = blocks[0].take(out_size);
  const uint8_t* const high = blocks[1].take(out_size);
  const uint32_t n = written_prefix(low, high, out_size);
  // Stopped short of kernel_size: only an end marker at n does that, and it does so
  // for every kernel_size above n.
  for (uint32_t longer = n + 1; n < out_size && longer <= n + 2 && longer <= output_cap; ++longer) {
    FUZZ_CHECK(decode(blocks[1], stream_cursor, stream_end, longer, properties, &fill_high) ==
               decode_result::success);
    const uint8_t* const again = blocks[1].take(longer);
    FUZZ_CHECK(same_bytes(again, low, n));
    for (uint32_t i = n; i < longer; ++i) FUZZ_CHECK(again[i] == fill_high);
  }
  return 0;
}
