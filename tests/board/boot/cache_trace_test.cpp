// Cache maintenance as the board traces it: after startup's move, every line of the
// moved bytes, D then I, then one sync; over the kernel, every line from the load
// address through the line of its last byte, ascending, and nothing beyond.
#include "tests/board/boot/boot_images.hpp"

#include "platform/addresses.hpp"
#include "platform/cache.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace boot_test {
namespace {

using corvane::board::outcome;
using corvane::board::run_result;
using corvane::board::trace_entry;
using corvane::board::trace_kind;

// D then I on every line of [first line of start, line of end - 1]; no pc compared.
std::vector<std::pair<uint32_t, uint32_t>> expected_ops(uint32_t start, uint32_t end) {
  std::vector<std::pair<uint32_t, uint32_t>> ops;
  if (end <= start) return ops;
  for (uint32_t line = start & corvane::cache_line_mask; line <= ((end - 1) & corvane::cache_line_mask);
       line += corvane::cache_line_size) {
    ops.emplace_back(corvane::cache_op_hit_writeback_invalidate_d, line);
    ops.emplace_back(corvane::cache_op_hit_invalidate_i, line);
  }
  return ops;
}

std::vector<std::pair<uint32_t, uint32_t>> ops_of(const std::vector<trace_entry>& trace, size_t from,
                                                  size_t to) {
  std::vector<std::pair<uint32_t, uint32_t>> ops;
  for (size_t i = from; i < to; ++i) {
    EXPECT_EQ(trace[i].kind, trace_kind::cache) << "entry " << i;
    ops.emplace_back(trace[i].op, trace[i].address);
  }
  return ops;
}

// A kernel of exactly `size` bytes: the demo kernel cut or padded with a pattern that
// is neither zero nor too regular, so its stream is not trivially short.
bytes kernel_of_size(size_t size) {
  bytes k = demo_kernel();
  k.resize(std::min(size, k.size()));
  for (size_t i = k.size(); i < size; ++i) k.push_back(static_cast<uint8_t>((i * 131u) >> 7));
  return k;
}

struct size_case {
  const char* name;
  size_t size;
};

const size_case size_cases[] = {
    {"empty", 0},
    {"one_line", 32},
    {"one_byte_more", 33},
    {"not_a_multiple_of_32", 1000},
    {"several_mib_unaligned_end", 3 * 1024 * 1024 + 77},
};

class kernel_flush_test : public testing::TestWithParam<size_case> {};

TEST_P(kernel_flush_test, startup_then_kernel_lines_in_order) {
  const size_case& c = GetParam();
  // The image tool refuses an empty kernel; the loader is given one through a
  // ready stream that declares 0 bytes.
  const image img = c.size == 0 ? image_of_stream(stream_with_end_marker({}, 0), c.name, true)
                                : image_of_kernel(kernel_of_size(c.size), c.name);
  corvane::board::board board;
  const run_result r = board.boot(wrapper_at(img, corvane::kernel_load_address_value));
  ASSERT_EQ(r.how, outcome::kernel_entered) << r.fault;

  const auto moved = expected_ops(corvane::link_address, img.bss_start);
  ASSERT_GE(r.trace.size(), moved.size() + 1);
  EXPECT_EQ(ops_of(r.trace, 0, moved.size()), moved) << "startup's lines";
  EXPECT_EQ(r.trace[moved.size()].kind, trace_kind::sync);

  const auto kernel = expected_ops(corvane::kernel_load_address_value,
                                   corvane::kernel_load_address_value + static_cast<uint32_t>(c.size));
  EXPECT_EQ(ops_of(r.trace, moved.size() + 1, r.trace.size()), kernel) << "the kernel's lines";
}

INSTANTIATE_TEST_SUITE_P(kernel_sizes, kernel_flush_test, testing::ValuesIn(size_cases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// An end marker ends the decoding early; the flush still covers the declared size.
TEST(kernel_flush, covers_the_declared_size_when_an_end_marker_comes_first) {
  const bytes kernel = kernel_of_size(40);  // two lines decoded
  constexpr uint32_t declared = 200;        // seven lines declared
  const image img = image_of_stream(stream_with_end_marker(kernel, declared), "early-end", false);
  corvane::board::board board;
  const run_result r = board.boot(wrapper_at(img, corvane::kernel_load_address_value));
  ASSERT_EQ(r.how, outcome::kernel_entered) << r.fault;
  const auto moved = expected_ops(corvane::link_address, img.bss_start);
  ASSERT_GE(r.trace.size(), moved.size() + 1);
  EXPECT_EQ(ops_of(r.trace, moved.size() + 1, r.trace.size()),
            expected_ops(corvane::kernel_load_address_value,
                         corvane::kernel_load_address_value + declared));
}

}  // namespace
}  // namespace boot_test
