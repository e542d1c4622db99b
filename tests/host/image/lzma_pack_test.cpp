// Packing: the header the tool writes, and a stream that liblzma decodes back to
// the kernel with the declared size and no end marker.
#include "image/lzma_pack.hpp"

#include <gtest/gtest.h>
#include <lzma.h>

#include <vector>

#include "image/stream_header.hpp"

namespace corvane::image {
namespace {

// Something MIPS-like: repeated instruction words with varying fields.
std::vector<uint8_t> sample_kernel(size_t size) {
  // The generator has a fixed seed, so each run packs the same bytes. Every fourth byte is the
  // constant 0x27, which leaves the encoder redundancy to remove; the size comparison in the round
  // trip relies on that.
  std::vector<uint8_t> k(size);
  uint32_t x = 0x12345678;
  for (size_t i = 0; i < size; ++i) {
    x = x * 1103515245u + 12345u;
    // The shifts are 8, 16 or 24, which skips the low byte of x: the low bits of such a generator
    // repeat after short periods.
    k[i] = static_cast<uint8_t>(i % 4 == 0 ? 0x27 : x >> ((i % 3) * 8 + 8));
  }
  return k;
}

// Decodes the range-coded data strictly: exact size, an end marker is an error.
std::vector<uint8_t> decode_strict(const std::vector<uint8_t>& stream) {
  const stream_header h = decode_stream_header(std::span(stream).first<lzma_header_size>());
  const lzma_properties p = unpack_properties(h.properties);
  lzma_options_lzma options{};
  options.dict_size = h.dictionary_size;
  options.lc = p.lc;
  options.lp = p.lp;
  options.pb = p.pb;
  // With no flags set, liblzma does not allow an end marker, and the size passed next tells the
  // decoder where the data stops.
  options.ext_flags = 0;
  lzma_set_ext_size(options, h.uncompressed_size);
  const lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
  lzma_stream strm = LZMA_STREAM_INIT;
  EXPECT_EQ(lzma_raw_decoder(&strm, filters), LZMA_OK);
  // The 64 spare bytes keep a full buffer from being what stops the decoder.
  std::vector<uint8_t> out(h.uncompressed_size + 64);
  strm.next_in = stream.data() + lzma_header_size;
  strm.avail_in = stream.size() - lzma_header_size;
  strm.next_out = out.data();
  strm.avail_out = out.size();
  // One call is enough, since all input and all output space are supplied at once. The checks are
  // EXPECT because ASSERT cannot be used in a function that returns a value; lzma_end is therefore
  // still reached after a mismatch.
  const lzma_ret ret = lzma_code(&strm, LZMA_FINISH);
  EXPECT_EQ(ret, LZMA_STREAM_END);
  EXPECT_EQ(strm.avail_in, 0u) << "bytes after the end of the data";
  // Cutting the buffer to what was produced lets the callers' comparison catch a wrong length as
  // well as wrong bytes.
  out.resize(out.size() - strm.avail_out);
  lzma_end(&strm);
  return out;
}

TEST(LzmaPack, DefaultSettingsRoundTrip) {
  const std::vector<uint8_t> kernel = sample_kernel(300000);
  uint64_t last_progress = 0;
  // Progress may repeat a value but not go back, and the last report must equal the kernel size.
  const std::vector<uint8_t> stream = pack_kernel(kernel, {}, [&](uint64_t done, uint64_t total) {
    EXPECT_EQ(total, kernel.size());
    EXPECT_GE(done, last_progress);
    last_progress = done;
  });
  EXPECT_EQ(last_progress, kernel.size());
  ASSERT_GT(stream.size(), lzma_header_size);
  const std::vector<uint8_t> header(stream.begin(), stream.begin() + 13);
  // 0x6D is (2 * 5 + 2) * 9 + 1, for pb 2, lp 2 and lc 1. The little-endian dictionary size
  // 0x00800000 follows, then 300000 = 0x493E0 in eight bytes.
  const std::vector<uint8_t> expected = {0x6D, 0x00, 0x00, 0x80, 0x00, 0xE0, 0x93,
                                         0x04, 0x00, 0x00, 0x00, 0x00, 0x00};
  EXPECT_EQ(header, expected);
  EXPECT_LT(stream.size(), kernel.size());
  EXPECT_EQ(decode_strict(stream), kernel);
}

TEST(LzmaPack, SettingsReachTheHeader) {
  const std::vector<uint8_t> kernel = sample_kernel(5000);
  const std::vector<uint8_t> stream =
      pack_kernel(kernel, {.lc = 3, .lp = 0, .pb = 2, .dictionary_size = 1u << 16});
  EXPECT_EQ(stream[0], 0x5D);
  EXPECT_EQ(decode_stream_header(std::span(stream).first<13>()).dictionary_size, 1u << 16);
  EXPECT_EQ(decode_strict(stream), kernel);

  // One byte: the smallest kernel.
  EXPECT_EQ(decode_strict(pack_kernel(std::vector<uint8_t>{0x42}, {})),
            std::vector<uint8_t>{0x42});
}

TEST(LzmaPack, SettingsTheEncoderRefuses) {
  struct row {
    pack_settings s;
    bool refused;
  };
  // The rows sit on both sides of each limit: lc + lp up to 4, pb up to 4, and a dictionary from
  // 4096 bytes to 1536 MiB, both ends included.
  const row rows[] = {{{4, 0, 0, 1u << 20}, false}, {{0, 4, 4, 1u << 20}, false},
                      {{3, 2, 2, 1u << 20}, true},  {{1, 2, 5, 1u << 20}, true},
                      {{1, 2, 2, 4096}, false},     {{1, 2, 2, 4095}, true},
                      {{1, 2, 2, 1536u << 20}, false}, {{1, 2, 2, (1536u << 20) + 1}, true}};
  for (const row& r : rows) {
    EXPECT_EQ(pack_settings_problem(r.s).has_value(), r.refused)
        << r.s.lc << " " << r.s.lp << " " << r.s.pb << " " << r.s.dictionary_size;
  }
  EXPECT_THROW(pack_kernel(std::vector<uint8_t>{1}, {.lc = 5, .lp = 0}), pack_error);
}

}  // namespace
}  // namespace corvane::image
