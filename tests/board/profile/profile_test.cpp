// The boot profile: the phases cover every instruction of the boot, the decoding
// dominates, and each phase lands where its code runs.
#include "tests/board/boot/boot_images.hpp"

#include "board/board.hpp"
#include "platform/addresses.hpp"

#include <gtest/gtest.h>

namespace {

using corvane::board::boot_phase;
using corvane::board::outcome;
using corvane::board::run_result;

run_result profiled_boot(const boot_test::image& img) {
  corvane::board::board b;
  corvane::board::boot_options o = boot_test::wrapper_at(img, corvane::kernel_load_address_value);
  o.stop_at_kernel = false;  // the demo kernel runs on and powers the board off
  o.profile = corvane::board::profile_map_from_symbols(img.symbols, "loader-symbols.elf");
  return b.boot(o);
}

// The fill stores one word per probability word: for the image tool's lc 1, lp 2.
constexpr uint64_t probability_words = 1846 + (768u << 3);

TEST(boot_profile, phases_of_a_successful_boot) {
  const boot_test::image& img = boot_test::demo_image();
  const run_result r = profiled_boot(img);
  ASSERT_EQ(r.how, outcome::powered_off) << r.fault;
  ASSERT_TRUE(r.profile.has_value());
  const auto& p = *r.profile;
  EXPECT_EQ(p.total(), r.instructions);
  for (const boot_phase phase : {boot_phase::startup, boot_phase::sequence, boot_phase::header, boot_phase::fill,
                                 boot_phase::decode, boot_phase::flush, boot_phase::console, boot_phase::kernel}) {
    EXPECT_GT(p[phase], 0u) << to_string(phase);
  }
  EXPECT_GT(p[boot_phase::decode], p.total() / 2);
  EXPECT_GE(p[boot_phase::fill], probability_words);
  EXPECT_LT(p[boot_phase::fill], 10 * probability_words);
  EXPECT_EQ(p.output_bytes, boot_test::demo_kernel().size());
  EXPECT_GT(p.decode_per_byte(), 0.0);
}

TEST(boot_profile, data_error_has_no_flush_and_no_kernel) {
  boot_test::bytes stream = boot_test::demo_image().stream();
  stream.resize(stream.size() / 2);
  const boot_test::image img = boot_test::image_of_stream(stream, "half", false);
  const run_result r = profiled_boot(img);
  ASSERT_EQ(r.how, outcome::halted) << r.fault;
  const auto& p = *r.profile;
  EXPECT_EQ(p.total(), r.instructions);
  EXPECT_EQ(p[boot_phase::flush], 0u);
  EXPECT_EQ(p[boot_phase::kernel], 0u);
  EXPECT_GT(p[boot_phase::decode], 0u);
  EXPECT_GT(p[boot_phase::console], 0u);
  EXPECT_LT(p.output_bytes, boot_test::demo_kernel().size());
}

}  // namespace
