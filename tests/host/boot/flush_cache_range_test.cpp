// flush_cache_range against the platform twin's access log: which lines, in which
// order, D before I on each, and no barrier.
#include "boot/boot.hpp"

#include "platform/host/host_platform.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using corvane::host::access_kind;
using corvane::host::bus_access;

struct flush_case {
  const char* name;
  uint32_t start;
  uint32_t end;
  std::vector<uint32_t> lines;  // expected, in order
};

const flush_case flush_cases[] = {
    {"empty", 0x80060000u, 0x80060000u, {}},
    {"end_below_start", 0x80060040u, 0x80060000u, {}},
    {"one_byte", 0x80060000u, 0x80060001u, {0x80060000u}},
    {"exactly_one_line", 0x80060000u, 0x80060020u, {0x80060000u}},
    {"one_byte_into_next_line", 0x80060000u, 0x80060021u, {0x80060000u, 0x80060020u}},
    {"straddles_a_boundary", 0x8006001Fu, 0x80060021u, {0x80060000u, 0x80060020u}},
    {"unaligned_inside_one_line", 0x81800005u, 0x8180001Au, {0x81800000u}},
    {"ends_on_a_boundary", 0x81800010u, 0x81800060u, {0x81800000u, 0x81800020u, 0x81800040u}},
    // The last line of the address space: a loop that compared line <= last would
    // wrap to 0 and never end.
    {"top_of_address_space", 0xFFFFFFC1u, 0xFFFFFFFFu, {0xFFFFFFC0u, 0xFFFFFFE0u}},
};

class flush_cache_range_test : public testing::TestWithParam<flush_case> {};

TEST_P(flush_cache_range_test, touches_each_line_d_then_i_ascending_without_barrier) {
  const flush_case& c = GetParam();
  corvane::host::clear_access_log();
  flush_cache_range(c.start, c.end);

  std::vector<bus_access> expected;
  for (uint32_t line : c.lines) {
    expected.push_back({access_kind::cache_d, line, 0});
    expected.push_back({access_kind::cache_i, line, 0});
  }
  EXPECT_EQ(corvane::host::access_log(), expected);
}

INSTANTIATE_TEST_SUITE_P(ranges, flush_cache_range_test, testing::ValuesIn(flush_cases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
