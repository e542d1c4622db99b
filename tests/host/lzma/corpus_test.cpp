// The hand-made .lzma corpus under the loader's own rules: the declared size is a
// count (all ones included), an end marker before it ends the decoding with success,
// and bytes after the last one needed are ignored.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "lzma_test_support.hpp"

namespace corvane::test {
namespace {

// With the count 0xFFFFFFFF the core is given 1 MiB of output that ends at a guard
// page: every outcome below is reached well inside it, so the bound changes nothing.
constexpr size_t bounded_output = 1u << 20;

struct corpus_case {
  const char* file;
  uint32_t kernel_size;
  decode_result result;
  const char* written;  // the bytes written; nothing after them
};

const corpus_case corpus_cases[] = {
    {"good-known_size-without_eopm.lzma", 13, decode_result::success, "Hello\nWorld!\n"},
    // The loop stops at 13 bytes; the marker that follows is never read.
    {"good-known_size-with_eopm.lzma", 13, decode_result::success, "Hello\nWorld!\n"},
    // The count 0xFFFFFFFF: the marker after 13 bytes ends the decoding.
    {"good-unknown_size-with_eopm.lzma", 0xFFFFFFFFu, decode_result::success, "Hello\nWorld!\n"},
    // The marker before the 14th byte is success; byte 13 stays untouched.
    {"bad-too_big_size-with_eopm.lzma", 14, decode_result::success, "Hello\nWorld!\n"},
    // A count below the content: decoding stops there and the rest is trailing data.
    {"bad-too_small_size-without_eopm-1.lzma", 12, decode_result::success, "Hello\nWorld!"},
    {"bad-too_small_size-without_eopm-2.lzma", 3, decode_result::success, "Hel"},
    // This one holds "Hello\nYellow\nWorld!\n": the ninth byte is inside the match
    // that repeats "ell", which is cut there.
    {"bad-too_small_size-without_eopm-3.lzma", 9, decode_result::success, "Hello\nYel"},
};

TEST(Corpus, OutcomesUnderTheLoaderRules) {
  for (const corpus_case& c : corpus_cases) {
    SCOPED_TRACE(c.file);
    const std::vector<uint8_t> stream =
        read_file(std::string(CORVANE_LZMA_TEST_DATA) + "/" + c.file);
    const size_t capacity =
        c.kernel_size == 0xFFFFFFFFu ? bounded_output : size_t{c.kernel_size} + output_slack;
    const stream_run run = run_stream(stream, capacity);
    ASSERT_TRUE(run.header_ok);
    EXPECT_EQ(run.kernel_size, c.kernel_size);
    EXPECT_EQ(run.result, c.result);
    const std::string written = c.written;
    EXPECT_TRUE(std::equal(written.begin(), written.end(), run.output.begin()));
    EXPECT_TRUE(std::all_of(run.output.begin() + static_cast<ptrdiff_t>(written.size()),
                            run.output.end(), [](uint8_t b) { return b == output_fill; }));
  }
}

// No marker and the count 0xFFFFFFFF: after the 13 bytes the decoder goes on into the
// encoder's flush bytes as if they held another packet, and the input runs out before
// that packet is complete: a data error with exactly the 13 bytes written.
TEST(Corpus, UnknownSizeWithoutMarkerRunsOutOfInput) {
  const std::vector<uint8_t> stream = read_file(std::string(CORVANE_LZMA_TEST_DATA) +
                                                "/bad-unknown_size-without_eopm.lzma");
  const std::string hello = "Hello\nWorld!\n";
  for (const uint8_t fill : {uint8_t{0x00}, uint8_t{0xFF}}) {
    const stream_run run = run_stream(stream, bounded_output, fill);
    ASSERT_TRUE(run.header_ok);
    EXPECT_EQ(run.kernel_size, 0xFFFFFFFFu);
    EXPECT_EQ(run.result, decode_result::data_error);
    EXPECT_TRUE(std::equal(hello.begin(), hello.end(), run.output.begin()));
    EXPECT_TRUE(std::all_of(run.output.begin() + static_cast<ptrdiff_t>(hello.size()),
                            run.output.end(),
                            [fill](uint8_t b) { return b == fill; }));
  }
}

}  // namespace
}  // namespace corvane::test
