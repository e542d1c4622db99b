// The decoder against liblzma's LZMA1 encoder on real data: the output must equal
// the encoder's input byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "lzma_test_support.hpp"

namespace corvane::test {
namespace {

enum class data_kind { text, zeros, random, mips };

std::vector<uint8_t> make_data(data_kind kind, size_t size) {
  switch (kind) {
    case data_kind::text: return text_data(size);
    case data_kind::zeros: return std::vector<uint8_t>(size, 0);
    case data_kind::random: return random_data(size);
    case data_kind::mips: return mips_code(size);
  }
  return {};
}

struct oracle_case {
  const char* name;
  data_kind kind;
  size_t size;
  uint32_t lc, lp, pb;
  uint32_t dictionary_size;
};

// lc + lp <= 4 is liblzma's limit; the corners of lc, lp and pb each appear.
const oracle_case oracle_cases[] = {
    {"empty", data_kind::text, 0, 3, 0, 2, 1u << 16},
    {"one_byte", data_kind::text, 1, 3, 0, 2, 1u << 16},
    {"two_bytes", data_kind::zeros, 2, 3, 0, 2, 1u << 16},
    {"text_lc0_lp0_pb0", data_kind::text, 40000, 0, 0, 0, 1u << 16},
    {"text_lc4_lp0_pb0", data_kind::text, 40000, 4, 0, 0, 1u << 16},
    {"text_lc0_lp4_pb4", data_kind::text, 40000, 0, 4, 4, 1u << 16},
    {"text_lc2_lp2_pb1", data_kind::text, 40000, 2, 2, 1, 1u << 16},
    {"zeros_long_matches", data_kind::zeros, 300000, 3, 0, 2, 1u << 16},
    {"random_literals", data_kind::random, 100000, 3, 0, 2, 1u << 16},
    {"mips_lc1_lp2_pb2", data_kind::mips, 400000, 1, 2, 2, 1u << 20},
    {"mips_lc0_lp2_pb4", data_kind::mips, 200000, 0, 2, 4, 1u << 20},
    {"mips_lc4_lp0_pb3", data_kind::mips, 200000, 4, 0, 3, 1u << 20},
    // Dictionary much smaller than the data: distances reach far back in the output.
    {"mips_small_dictionary", data_kind::mips, 2u << 20, 1, 2, 2, 1u << 16},
};

void PrintTo(const oracle_case& c, std::ostream* os) { *os << c.name; }

class DecoderOracle : public ::testing::TestWithParam<std::tuple<oracle_case, bool>> {};

TEST_P(DecoderOracle, ReproducesTheInput) {
  const auto& [c, end_marker] = GetParam();
  const std::vector<uint8_t> data = make_data(c.kind, c.size);
  const std::vector<uint8_t> stream =
      liblzma_encode(data, {c.lc, c.lp, c.pb, c.dictionary_size, end_marker, 6});

  // Declared size exact: the loop ends at kernel_size, a marker after it is never read.
  const stream_run run = run_stream(stream);
  ASSERT_TRUE(run.header_ok);
  ASSERT_EQ(run.result, decode_result::success);
  ASSERT_EQ(run.kernel_size, data.size());
  EXPECT_TRUE(std::equal(data.begin(), data.end(), run.output.begin()));
  EXPECT_TRUE(std::all_of(run.output.begin() + static_cast<ptrdiff_t>(data.size()),
                          run.output.end(), [](uint8_t b) { return b == output_fill; }));

  if (end_marker) {
    // Declared larger than the content: the marker ends the decoding with success and
    // the bytes above the last one written stay as they were.
    std::vector<uint8_t> larger = stream;
    const uint32_t declared = static_cast<uint32_t>(data.size()) + 1000;
    for (int i = 0; i < 4; ++i) larger[5 + i] = static_cast<uint8_t>(declared >> (8 * i));
    const stream_run marked = run_stream(larger);
    ASSERT_EQ(marked.result, decode_result::success);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), marked.output.begin()));
    EXPECT_TRUE(std::all_of(marked.output.begin() + static_cast<ptrdiff_t>(data.size()),
                            marked.output.end(), [](uint8_t b) { return b == output_fill; }));
  }
}

std::string oracle_case_name(
    const ::testing::TestParamInfo<DecoderOracle::ParamType>& param_info) {
  return std::string(std::get<0>(param_info.param).name) +
         (std::get<1>(param_info.param) ? "_marker" : "_sized");
}

INSTANTIATE_TEST_SUITE_P(Streams, DecoderOracle,
                         ::testing::Combine(::testing::ValuesIn(oracle_cases),
                                            ::testing::Bool()),
                         oracle_case_name);

TEST(DecoderInput, FirstRangeCodedByteIsIgnored) {
  const std::vector<uint8_t> data = mips_code(20000);
  std::vector<uint8_t> stream = liblzma_encode(data, {1, 2, 2, 1u << 16, false, 6});
  for (uint32_t value = 0; value < 256; ++value) {
    stream[13] = static_cast<uint8_t>(value);
    const stream_run run = run_stream(stream);
    ASSERT_EQ(run.result, decode_result::success) << value;
    ASSERT_TRUE(std::equal(data.begin(), data.end(), run.output.begin())) << value;
  }
}

TEST(DecoderInput, TrailingBytesAreAllowed) {
  const std::vector<uint8_t> data = text_data(5000);
  std::vector<uint8_t> stream = liblzma_encode(data, {3, 0, 2, 1u << 16, false, 6});
  stream.insert(stream.end(), 100, 0xFF);
  const stream_run run = run_stream(stream);
  ASSERT_EQ(run.result, decode_result::success);
  EXPECT_TRUE(std::equal(data.begin(), data.end(), run.output.begin()));
}

// Cut anywhere in the range-coded data: a data error, and what was written is the
// start of the true output, with nothing after it. Two fills tell written bytes from
// untouched ones.
TEST(DecoderInput, StreamCutShortIsADataErrorAndKeepsAPrefix) {
  const std::vector<uint8_t> data = mips_code(6000);
  const std::vector<uint8_t> stream = liblzma_encode(data, {1, 2, 2, 1u << 16, false, 6});
  size_t previous_written = 0;
  for (size_t cut = stream_header_size; cut < stream.size(); cut += 7) {
    SCOPED_TRACE(cut);
    const std::span<const uint8_t> shorter(stream.data(), cut);
    const stream_run low = run_stream(shorter, SIZE_MAX, 0x00);
    const stream_run high = run_stream(shorter, SIZE_MAX, 0xFF);
    ASSERT_EQ(low.result, decode_result::data_error);
    ASSERT_EQ(high.result, decode_result::data_error);
    size_t written = 0;
    while (written < data.size() && low.output[written] == data[written] &&
           high.output[written] == data[written]) {
      ++written;
    }
    for (size_t i = written; i < low.output.size(); ++i) {
      ASSERT_TRUE(low.output[i] == 0x00 && high.output[i] == 0xFF) << "byte " << i;
    }
    EXPECT_GE(written, previous_written);
    previous_written = written;
  }
  EXPECT_GT(previous_written, data.size() / 2);
}

}  // namespace
}  // namespace corvane::test
