// The decoder core against liblzma's encoder: the fuzzer's bytes become the packing
// settings and the data, liblzma encodes the data, the core must give it back.
//
// Input: byte 0 picks lc and lp (lc + lp <= 4, liblzma's limit), byte 1 pb and the
// encoder's effort, byte 2 the form of the stream, byte 3 how far the declared size
// runs past the data; the rest is the data. The forms:
//   - no end marker, size declared exactly (LZMA1EXT, as the image tool packs);
//   - an end marker after the data, size declared exactly: the marker is never read;
//   - an end marker, size declared larger: the decoding stops at the marker and the
//     bytes after the data stay as they were.
// Buffers have exactly their size, so AddressSanitizer sees any access outside them.
#include <lzma.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "fuzz/fuzz_check.hpp"
#include "lzma/lzma_decode_core.hpp"

namespace {

using namespace corvane;

constexpr size_t settings_bytes = 4;
constexpr uint32_t lclp_max = 4;  // liblzma's bound on lc + lp
constexpr uint32_t pb_max = 4;
constexpr uint8_t untouched = 0x5A;

// The raw range-coded data (no header). The settings are within liblzma's bounds, so
// a refusal is a fault of this target.
std::vector<uint8_t> encode(const uint8_t* data, size_t size, const lzma_options_lzma& base,
                            bool end_marker) {
  lzma_options_lzma options = base;
  lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
  if (end_marker) {
    filters[0].id = LZMA_FILTER_LZMA1;  // raw LZMA1 always ends in a marker
  } else {
    options.ext_flags = 0;  // no marker: the declared size alone ends the data
  }
  std::vector<uint8_t> out(size + size / 2 + 1024);
  size_t out_size = 0;
  const lzma_ret ret = lzma_raw_buffer_encode(filters, nullptr, data, size, out.data(),
                                              &out_size, out.size());
  FUZZ_CHECK(ret == LZMA_OK);
  out.resize(out_size);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
  if (size < settings_bytes) return 0;
  const uint32_t lc = input[0] % (lclp_max + 1);
  const uint32_t lp = (input[0] >> 4) % (lclp_max - lc + 1);
  const uint32_t pb = input[1] % (pb_max + 1);
  // Two presets of liblzma's fast encoder and two of its normal one.
  constexpr uint32_t presets[] = {0, 3, 6, 9};
  const uint32_t preset = presets[(input[1] >> 4) % 4];
  const uint32_t form = input[2] % 3;
  const uint32_t extra = form == 2 ? 1u + input[3] * 16u : 0u;
  const uint8_t* const data = input + settings_bytes;
  const size_t data_size = size - settings_bytes;

  lzma_options_lzma options{};
  FUZZ_CHECK(!lzma_lzma_preset(&options, preset));
  options.dict_size = LZMA_DICT_SIZE_MIN;
  options.lc = lc;
  options.lp = lp;
  options.pb = pb;
  const std::vector<uint8_t> encoded = encode(data, data_size, options, form != 0);

  const auto stream = std::make_unique<uint8_t[]>(encoded.size());
  std::memcpy(stream.get(), encoded.data(), encoded.size());
  const uint32_t kernel_size = static_cast<uint32_t>(data_size) + extra;
  const auto output = std::make_unique<uint8_t[]>(kernel_size);
  std::memset(output.get(), untouched, kernel_size);
  const auto probabilities = std::make_unique<uint32_t[]>(lzma::probability_word_count(lc, lp));

  const decode_result result =
      lzma_decode_core(output.get(), kernel_size, stream.get(), stream.get() + encoded.size(),
                       probabilities.get(), {lc, lp, pb});
  FUZZ_CHECK(result == decode_result::success);
  FUZZ_CHECK(data_size == 0 || std::memcmp(output.get(), data, data_size) == 0);
  for (uint32_t i = static_cast<uint32_t>(data_size); i < kernel_size; ++i) {
    FUZZ_CHECK(output[i] == untouched);
  }
  return 0;
}
