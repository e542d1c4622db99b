// The cache-coherence checker: which stores and which CACHE operations make a line
// safe to run, through kseg0 and kseg1; the store bounds; and real images that must
// fail the check once their CACHE instructions are ignored.
#include "tests/board/boot/boot_images.hpp"

#include "board/board.hpp"
#include "platform/addresses.hpp"
#include "platform/cache.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

using corvane::board::board;
using corvane::board::board_config;
using corvane::board::boot_options;
using corvane::board::image_format;
using corvane::board::outcome;
using corvane::board::phys_range;
using corvane::board::run_result;

// The few instructions the programs below need (MIPS32, big-endian words).
constexpr uint32_t t0 = 8, t1 = 9, t2 = 10, t3 = 11;
constexpr uint32_t lui(uint32_t rt, uint32_t imm) { return 0x3C000000u | (rt << 16) | (imm & 0xFFFFu); }
constexpr uint32_t ori(uint32_t rt, uint32_t rs, uint32_t imm) {
  return 0x34000000u | (rs << 21) | (rt << 16) | (imm & 0xFFFFu);
}
constexpr uint32_t sw(uint32_t rt, uint32_t base, uint32_t offset) {
  return 0xAC000000u | (base << 21) | (rt << 16) | (offset & 0xFFFFu);
}
constexpr uint32_t cache(uint32_t op, uint32_t base, uint32_t offset) {
  return 0xBC000000u | (base << 21) | (op << 16) | (offset & 0xFFFFu);
}
constexpr uint32_t jr(uint32_t rs) { return (rs << 21) | 0x08u; }
constexpr uint32_t nop = 0;
constexpr uint32_t branch_to_self = 0x1000FFFFu;  // b .

constexpr uint32_t d_op = corvane::cache_op_hit_writeback_invalidate_d;
constexpr uint32_t i_op = corvane::cache_op_hit_invalidate_i;
constexpr uint32_t index_writeback_invalidate_d = 0x01u;

// The program runs at program_at; the code it writes goes to the physical line at
// target_phys, on a page of its own.
constexpr uint32_t program_at = 0x80100000u;
constexpr uint32_t target_phys = 0x00200040u;

struct cache_step {
  uint32_t op;
  int32_t line_offset;  // from the target's line
};

struct coherence_case {
  const char* name;
  uint32_t store_segment;  // kseg0_base or kseg1_base
  std::vector<cache_step> maintenance;
  uint32_t fetch_segment;
  bool ignore_cache_ops;
  const char* fault;  // nullptr: the written code runs (the program halts in it)
};

std::string hex(uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08x", v);
  return text;
}

void load(std::vector<uint32_t>& code, uint32_t reg, uint32_t value) {
  code.push_back(lui(reg, value >> 16));
  code.push_back(ori(reg, reg, value));
}

// Stores "b ." and its delay slot at the target through one segment, runs the cache
// steps on the target's kseg0 address, then jumps to the target through the other.
std::vector<uint8_t> program(const coherence_case& c) {
  std::vector<uint32_t> code;
  load(code, t0, c.store_segment | target_phys);
  load(code, t1, branch_to_self);
  code.push_back(sw(t1, t0, 0));
  code.push_back(sw(0, t0, 4));
  load(code, t2, corvane::kseg0_base | target_phys);
  for (const cache_step& s : c.maintenance) code.push_back(cache(s.op, t2, static_cast<uint32_t>(s.line_offset)));
  load(code, t3, c.fetch_segment | target_phys);
  code.push_back(jr(t3));
  code.push_back(nop);
  std::vector<uint8_t> bytes;
  for (uint32_t w : code) {
    for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<uint8_t>(w >> shift));
  }
  return bytes;
}

run_result run_program(const std::vector<uint8_t>& image, board_config config,
                       std::vector<phys_range> bounds = {}) {
  board b(std::move(config));
  boot_options o;
  o.image = image;
  o.format = image_format::flat;
  o.place_at = program_at;
  o.budget = 10'000;
  o.store_bounds = std::move(bounds);
  return b.boot(o);
}

constexpr uint32_t k0 = corvane::kseg0_base, k1 = corvane::kseg1_base;
constexpr const char* no_writeback = "not written back from the data cache";
constexpr const char* no_invalidate = "not invalidated in the instruction cache";

const coherence_case coherence_cases[] = {
    {"d_then_i", k0, {{d_op, 0}, {i_op, 0}}, k0, false, nullptr},
    {"i_then_d", k0, {{i_op, 0}, {d_op, 0}}, k0, false, nullptr},
    {"no_maintenance", k0, {}, k0, false, no_writeback},
    {"d_only", k0, {{d_op, 0}}, k0, false, "stored to and not invalidated in the instruction cache"},
    {"i_only", k0, {{i_op, 0}}, k0, false, no_writeback},
    {"neighbouring_line", k0, {{d_op, 32}, {i_op, 32}, {d_op, -32}, {i_op, -32}}, k0, false, no_writeback},
    // An uncached fetch bypasses the instruction cache: the write-back alone will do.
    {"uncached_fetch_needs_writeback", k0, {}, k1, false, no_writeback},
    {"uncached_fetch_after_writeback", k0, {{d_op, 0}}, k1, false, nullptr},
    // An uncached store leaves nothing to write back, but a stale instruction line.
    {"uncached_store_uncached_fetch", k1, {}, k1, false, nullptr},
    {"uncached_store_cached_fetch", k1, {}, k0, false, no_invalidate},
    {"uncached_store_invalidated", k1, {{i_op, 0}}, k0, false, nullptr},
    {"cache_ops_ignored", k0, {{d_op, 0}, {i_op, 0}}, k0, true, no_writeback},
    {"other_cache_op", k0, {{index_writeback_invalidate_d, 0}, {d_op, 0}, {i_op, 0}}, k0, false,
     "CACHE operation 0x00000001"},
};

class coherence_test : public testing::TestWithParam<coherence_case> {};

TEST_P(coherence_test, fetch_of_written_code) {
  const coherence_case& c = GetParam();
  board_config config;
  config.ignore_cache_ops = c.ignore_cache_ops;
  const run_result r = run_program(program(c), config);
  if (c.fault == nullptr) {
    EXPECT_EQ(r.how, outcome::halted) << r.fault;
    EXPECT_EQ(r.halt_pc, c.fetch_segment | target_phys);
  } else {
    ASSERT_EQ(r.how, outcome::fault);
    EXPECT_NE(r.fault.find(c.fault), std::string::npos) << r.fault;
    if (std::string(c.fault).starts_with("not") || std::string(c.fault).starts_with("stored")) {
      // The fault names the fetch and the line.
      EXPECT_NE(r.fault.find(hex(c.fetch_segment | target_phys)), std::string::npos) << r.fault;
      EXPECT_NE(r.fault.find(hex(target_phys)), std::string::npos) << r.fault;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(lines, coherence_test, testing::ValuesIn(coherence_cases),
                         [](const testing::TestParamInfo<coherence_case>& p) { return std::string(p.param.name); });

TEST(coherence_off, written_code_runs_unchecked) {
  board_config config;
  config.check_coherence = false;
  const run_result r = run_program(program({"none", k0, {}, k0, false, nullptr}), config);
  EXPECT_EQ(r.how, outcome::halted) << r.fault;
}

// The store of the program goes to the target line; the bounds either hold it (also
// when given for the other segment's alias: they are physical) or miss it by a byte.
TEST(store_bounds, checked_by_physical_address) {
  const auto code = program({"bounds", k1, {{i_op, 0}}, k0, false, nullptr});
  const phys_range around{target_phys, target_phys + 8};
  EXPECT_EQ(run_program(code, {}, {around}).how, outcome::halted);
  EXPECT_EQ(run_program(code, {}, {{0, 0x1000}, around}).how, outcome::halted);

  const run_result r = run_program(code, {}, {{target_phys, target_phys + 7}});
  ASSERT_EQ(r.how, outcome::fault);
  EXPECT_NE(r.fault.find("store of 4 bytes to " + hex(k1 | (target_phys + 4))), std::string::npos)
      << r.fault;
}

// A real image whose CACHE instructions count for nothing: placed where the wrapper
// puts it, the moved loader is the first stale code; placed at its link address
// (no move), the kernel is.
TEST(loader_cache_maintenance, needed_after_the_move_and_over_the_kernel) {
  const boot_test::image& img = boot_test::demo_image();
  for (const bool ignore : {false, true}) {
    SCOPED_TRACE(ignore ? "CACHE ignored" : "CACHE honoured");
    board_config config;
    config.ignore_cache_ops = ignore;

    board moved(config);
    const run_result r = moved.boot(boot_test::wrapper_at(img, corvane::kernel_load_address_value));
    board in_place(config);
    boot_options o = boot_test::wrapper_at(img, corvane::link_address);
    o.image = img.flat;
    o.format = image_format::flat;
    const run_result k = in_place.boot(o);

    if (!ignore) {
      EXPECT_EQ(r.how, outcome::kernel_entered) << r.fault;
      EXPECT_EQ(k.how, outcome::kernel_entered) << k.fault;
      continue;
    }
    ASSERT_EQ(r.how, outcome::fault);
    EXPECT_NE(r.fault.find("fetch at " + hex(img.boot_main)), std::string::npos) << r.fault;
    EXPECT_FALSE(r.kernel_was_entered());
    ASSERT_EQ(k.how, outcome::fault);
    EXPECT_NE(k.fault.find("fetch at 0x80060000 from the line at 0x80060000"), std::string::npos) << k.fault;
    EXPECT_NE(k.console.find("Starting kernel at 80060000"), std::string::npos);
  }
}

}  // namespace
