// The processor state that the kernel receives: the boot arguments bit for bit, the
// registers the first stage left, t9 and the stack pointer, and CP0 as startup set
// it (read back by the demo kernel with mfc0, since the board can read only Status).
// The first stage's defaults leave WatchLo, WatchHi and Cause non-zero.
#include "tests/board/boot/boot_images.hpp"

#include "platform/addresses.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace boot_test {
namespace {

using corvane::board::outcome;
using corvane::board::run_result;

// MIPS register numbers.
constexpr unsigned reg_s0 = 16, reg_t9 = 25, reg_k0 = 26, reg_k1 = 27, reg_gp = 28, reg_sp = 29,
                   reg_fp = 30, reg_ra = 31;
constexpr uint32_t bal_zero_one = 0x04110001u;  // bal .+8: startup's position test

// Offset in the image of the instruction after startup's bal and its delay slot:
// where ra points when the kernel is entered, relative to where the image was placed.
uint32_t bal_return_offset(const bytes& flat) {
  for (size_t i = 0; i + 4 <= flat.size(); i += 4) {
    const uint32_t word = uint32_t{flat[i]} << 24 | uint32_t{flat[i + 1]} << 16 |
                          uint32_t{flat[i + 2]} << 8 | flat[i + 3];
    if (word == bal_zero_one) return static_cast<uint32_t>(i + 8);
  }
  ADD_FAILURE() << "no bal in the image";
  return 0;
}

struct args_case {
  const char* name;
  std::array<uint32_t, 4> args;
  uint32_t place_at;
};

const args_case args_cases[] = {
    {"zero", {0, 0, 0, 0}, corvane::kernel_load_address_value},
    {"all_ones", {~0u, ~0u, ~0u, ~0u}, corvane::kernel_load_address_value},
    // Values that look like addresses: of the placed image, of the link address, of
    // the UART and of nowhere. The loader must follow none of them.
    {"address_like", {0x80060000u, 0x81800000u, 0xB8020000u, 0xFFFFFFFCu},
     corvane::kernel_load_address_value},
    {"in_place", {0x12345678u, 0x9ABCDEF0u, 0x0000FFFFu, 0x80000001u}, corvane::link_address},
};

class handoff_test : public testing::TestWithParam<args_case> {};

TEST_P(handoff_test, kernel_gets_the_arguments_and_the_first_stage_registers) {
  const args_case& c = GetParam();
  const image& img = demo_image();
  corvane::board::boot_options options = wrapper_at(img, c.place_at);
  options.entry.args = c.args;
  corvane::board::board board;
  const run_result r = board.boot(options);
  ASSERT_EQ(r.how, outcome::kernel_entered) << r.fault;
  const auto& g = r.kernel_entry->gpr;
  const auto& first = options.entry.gpr;

  EXPECT_EQ(r.kernel_entry->pc, corvane::kernel_load_address_value);
  EXPECT_EQ(g[reg_t9], corvane::kernel_load_address_value);
  for (unsigned i = 0; i < 4; ++i) EXPECT_EQ(g[4 + i], c.args[i]) << "a" << i;
  for (unsigned i = 0; i < 8; ++i) EXPECT_EQ(g[reg_s0 + i], first[reg_s0 + i]) << "s" << i;
  for (unsigned reg : {reg_gp, reg_fp, reg_k0, reg_k1}) EXPECT_EQ(g[reg], first[reg]) << reg;
  EXPECT_EQ(g[reg_ra], c.place_at + bal_return_offset(img.flat));
  EXPECT_EQ(g[reg_sp], img.stack_top - corvane::stack_entry_offset);
}

INSTANTIATE_TEST_SUITE_P(arguments, handoff_test, testing::ValuesIn(args_cases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// CP0 as the kernel reads it. Status: CU0 set, bits 4..0 clear, every other bit as
// the first stage left it. Config: K0 = 3 whatever it was. Watch registers zero.
// Cause: zero but for what the hardware sets on its own (pending interrupts IP7..IP2,
// TI). Count and Compare always read 0 on this emulator, so their clearing cannot be
// seen here.
struct cp0_case {
  const char* name;
  uint32_t status;
  uint32_t config_k0;
};

const cp0_case cp0_cases[] = {
    {"bev_masks_exl_erl_k0_uncached", 0x0040FF06u, 2},
    {"user_mode_bits_and_ie", 0x0000A51Fu, 0},
    {"cu0_already_set_k0_7", 0x10400004u, 7},
    {"k0_already_3", 0x00000004u, 3},
};

constexpr uint32_t status_cu0 = 0x10000000u;
constexpr uint32_t status_low_bits = 0x1Fu;
constexpr uint32_t config_k0_mask = 0x7u;
constexpr uint32_t cause_hardware_bits = 0x4000FC00u;

class cp0_test : public testing::TestWithParam<cp0_case> {};

TEST_P(cp0_test, kernel_sees_cp0_as_startup_set_it) {
  const cp0_case& c = GetParam();
  const image& img = demo_image();
  corvane::board::boot_options options = wrapper_at(img, corvane::kernel_load_address_value);
  options.stop_at_kernel = false;
  options.entry.status = c.status;
  options.entry.config_k0 = c.config_k0;
  corvane::board::board board;
  const run_result r = board.boot(options);
  ASSERT_EQ(r.how, outcome::powered_off) << r.fault;
  auto report = kernel_report(r.console);
  ASSERT_EQ(report.count("cause"), 1u) << r.console;

  EXPECT_EQ(report["status"], (c.status | status_cu0) & ~status_low_bits);
  EXPECT_EQ(report["status"], r.kernel_entry->status);
  // The emulator holds only K0 of Config, so only K0 can show what startup did.
  EXPECT_EQ(report["config"] & config_k0_mask, 3u);
  EXPECT_EQ(report["watchlo"], 0u);
  EXPECT_EQ(report["watchhi"], 0u);
  EXPECT_EQ(report["cause"] & ~cause_hardware_bits, 0u);
  // The kernel's own view of the registers agrees with the board's snapshot.
  EXPECT_EQ(report["a0"], r.kernel_entry->gpr[4]);
  EXPECT_EQ(report["t9"], corvane::kernel_load_address_value);
  EXPECT_EQ(report["sp"], img.stack_top - corvane::stack_entry_offset);
}

INSTANTIATE_TEST_SUITE_P(entry_states, cp0_test, testing::ValuesIn(cp0_cases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace boot_test
