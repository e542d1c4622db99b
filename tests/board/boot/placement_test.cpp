// Where the first stage may place the image: at the load address, at the link
// address itself, right above the BSS, and in the uncached alias of the load
// address. Each boots the same kernel to the same bytes; the moved paths move the
// image byte for byte, and the BSS is clear when boot_main starts.
#include "tests/board/boot/boot_images.hpp"

#include "platform/addresses.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace boot_test {
namespace {

using corvane::board::outcome;
using corvane::board::run_result;
using corvane::board::trace_kind;

constexpr uint32_t align_up(uint32_t v, uint32_t a) { return (v + a - 1u) & ~(a - 1u); }

struct placement {
  const char* name;
  uint32_t (*at)(const image&);
  bool moved;
};

const placement placements[] = {
    {"load_address", [](const image&) { return corvane::kernel_load_address_value; }, true},
    {"link_address", [](const image&) { return corvane::link_address; }, false},
    {"right_above_bss_end", [](const image& img) { return align_up(img.bss_end, 4); }, true},
    {"kseg1_alias_of_load_address",
     [](const image&) { return corvane::kernel_load_address_value - corvane::kseg0_base +
                               corvane::kseg1_base; },
     true},
};

class placement_test : public testing::TestWithParam<placement> {};

TEST_P(placement_test, boots_the_same_kernel_to_the_same_bytes) {
  const placement& p = GetParam();
  const image& img = demo_image();
  const bytes kernel = demo_kernel();
  corvane::board::board board;
  const run_result r = board.boot(wrapper_at(img, p.at(img)));
  ASSERT_EQ(r.how, outcome::kernel_entered) << r.fault;
  ASSERT_TRUE(r.kernel_was_entered());
  EXPECT_EQ(r.kernel_entry->pc, corvane::kernel_load_address_value);
  EXPECT_EQ(board.read(corvane::kernel_load_address_value, static_cast<uint32_t>(kernel.size())),
            kernel);
  // The image at the link address, byte for byte, whether moved there or placed.
  EXPECT_EQ(board.read(corvane::link_address, static_cast<uint32_t>(img.flat.size())), img.flat);

  // startup runs where it was placed; everything after it at the link address (a
  // jump that kept the placed image's segment would run the loader from an alias).
  const uint32_t at = p.at(img);
  const uint32_t image_size = static_cast<uint32_t>(img.flat.size());
  bool after_sync = !p.moved;
  size_t misplaced = 0;
  uint32_t first_misplaced_pc = 0;
  for (const auto& e : r.trace) {
    const uint32_t base = after_sync ? corvane::link_address : at;
    if (e.pc < base || e.pc - base >= image_size) {
      if (misplaced++ == 0) first_misplaced_pc = e.pc;
    }
    if (e.kind == trace_kind::sync) after_sync = true;
  }
  EXPECT_EQ(misplaced, 0u) << "first at pc 0x" << std::hex << first_misplaced_pc;

  const auto syncs = std::count_if(r.trace.begin(), r.trace.end(),
                                   [](const auto& e) { return e.kind == trace_kind::sync; });
  EXPECT_EQ(syncs, p.moved ? 1 : 0);
  // In place: the only cache work is the kernel's flush.
  if (!p.moved) {
    ASSERT_FALSE(r.trace.empty());
    EXPECT_EQ(r.trace.front().address, corvane::kernel_load_address_value);
  }
}

INSTANTIATE_TEST_SUITE_P(placements, placement_test, testing::ValuesIn(placements),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// boot_main's first instruction replaced by a branch to itself: the board stops
// there, and the BSS can be read as startup left it. Garbage over the BSS comes from
// the placed file itself: placed at the link address, its tail covers the BSS; placed
// elsewhere, the board's RAM is filled with it before the boot.
TEST(startup, clears_the_bss_filled_with_garbage) {
  const image& img = demo_image();
  bytes patched = img.flat;
  const uint32_t offset = img.boot_main - corvane::link_address;
  constexpr uint8_t branch_to_self[] = {0x10, 0x00, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00};
  std::copy(std::begin(branch_to_self), std::end(branch_to_self), patched.begin() + offset);

  const uint32_t bss_bytes = img.bss_end - img.bss_start;
  const bytes garbage(bss_bytes, 0xA5);

  for (const uint32_t at : {corvane::link_address, corvane::kernel_load_address_value}) {
    SCOPED_TRACE(at);
    corvane::board::board board;
    corvane::board::boot_options options;
    options.format = corvane::board::image_format::flat;
    options.image_name = "loader.bin with boot_main patched";
    options.place_at = at;
    options.image = patched;
    if (at == corvane::link_address) {
      // File bytes up to bss_end: the gap before the BSS, then garbage over it.
      options.image.resize(img.bss_start - corvane::link_address, 0x5A);
      options.image.insert(options.image.end(), garbage.begin(), garbage.end());
    } else {
      board.write(img.bss_start, garbage);
    }
    const run_result r = board.boot(options);
    ASSERT_EQ(r.how, outcome::halted) << r.fault;
    EXPECT_EQ(r.halt_pc, img.boot_main);
    EXPECT_EQ(board.read(img.bss_start, bss_bytes), bytes(bss_bytes, 0));
  }
}

}  // namespace
}  // namespace boot_test
