// The boot sequence's console paths, byte for byte as they leave the UART: success,
// the properties stop, the data-error stop and the stop for a kernel that does not
// fit below the loader.
#include "tests/board/boot/boot_images.hpp"

#include "platform/addresses.hpp"

#include <gtest/gtest.h>

#include <string>

namespace boot_test {
namespace {

using corvane::board::outcome;
using corvane::board::run_result;
using corvane::board::trace_kind;

const std::string banner =
    "\n\nCorvane kernel loader for AR7XXX/AR9XXX\n"
    "Loads an LZMA-compressed kernel to its load address and starts it.\n";
const std::string halt_line = "\nSystem halted!\n";
const std::string oversize_line = "Kernel does not fit below the loader!\n";

// A stop: halted inside halt_system, nothing decoded into a flushed kernel, kernel
// not entered. The only cache work is startup's, which ends with its one sync.
void expect_stop(const image& img, const run_result& r, const std::string& console) {
  EXPECT_EQ(r.how, outcome::halted) << r.fault;
  EXPECT_GE(r.halt_pc, img.halt_system);
  EXPECT_LT(r.halt_pc, img.halt_system_end);
  EXPECT_FALSE(r.kernel_was_entered());
  EXPECT_EQ(r.console, on_wire(console));
  ASSERT_FALSE(r.trace.empty());
  EXPECT_EQ(r.trace.back().kind, trace_kind::sync) << "cache work after startup's";
}

TEST(boot_paths, success_prints_banner_progress_and_start_line_then_enters_the_kernel) {
  const image& img = demo_image();
  corvane::board::board board;
  const run_result r = board.boot(wrapper_at(img, corvane::kernel_load_address_value));
  ASSERT_EQ(r.how, outcome::kernel_entered) << r.fault;
  EXPECT_EQ(r.console, on_wire(banner + "Decompressing kernel... done!\n"
                                        "Starting kernel at 80060000...\n\n"));
}

TEST(boot_paths, the_demo_kernel_reports_and_powers_off) {
  const image& img = demo_image();
  corvane::board::board board;
  corvane::board::boot_options options = wrapper_at(img, corvane::kernel_load_address_value);
  options.stop_at_kernel = false;
  const run_result r = board.boot(options);
  ASSERT_EQ(r.how, outcome::powered_off) << r.fault;
  EXPECT_EQ(r.poweroff_code, 0u);
  const std::string loader_part =
      on_wire(banner + "Decompressing kernel... done!\nStarting kernel at 80060000...\n\n");
  ASSERT_EQ(r.console.substr(0, loader_part.size()), loader_part);
  const std::string kernel_part = r.console.substr(loader_part.size());
  EXPECT_EQ(kernel_part.find(on_wire("Hello from the Corvane demo kernel, entered at 80060000.\n")),
            0u);
  EXPECT_NE(kernel_part.find(on_wire("Demo kernel done: powering off.\n")), std::string::npos);
}

TEST(boot_paths, properties_byte_225_stops_before_the_progress_line) {
  bytes stream = demo_image().stream();
  stream[0] = 225;
  const image img = image_of_stream(stream, "properties-225", true);
  corvane::board::board board;
  const run_result r = board.boot(wrapper_at(img, corvane::kernel_load_address_value));
  expect_stop(img, r, banner + "Incorrect LZMA stream properties!\n" + halt_line);
}

TEST(boot_paths, a_stream_cut_short_is_a_data_error) {
  bytes stream = demo_image().stream();
  stream.resize(stream.size() / 2);
  const image img = image_of_stream(stream, "cut-short", true);
  corvane::board::board board;
  const run_result r = board.boot(wrapper_at(img, corvane::kernel_load_address_value));
  expect_stop(img, r, banner + "Decompressing kernel... failed, data error!\n" + halt_line);
}

// A declared size above the kernel room would have the decoder write over the
// running loader: refused after the header, before any decoding.
TEST(boot_paths, a_kernel_larger_than_its_room_stops_before_decoding) {
  struct row {
    const char* name;
    uint64_t declared;
  };
  const row rows[] = {
      {"room-plus-one", uint64_t{corvane::kernel_room} + 1},
      {"all-ones", ~uint64_t{0}},  // "size unknown": its low word is all ones too
      {"low-word-above-room", 0x00000001'FFFFFFF0ull},
  };
  for (const row& c : rows) {
    SCOPED_TRACE(c.name);
    const image img =
        image_of_stream(with_declared_size(demo_image().stream(), c.declared), c.name, true);
    corvane::board::board board;
    const run_result r = board.boot(wrapper_at(img, corvane::kernel_load_address_value));
    expect_stop(img, r, banner + oversize_line + halt_line);
  }
}

// Only the low word counts, and the room itself fits: a stream whose end marker comes
// long before a declared size of exactly the room decodes, flushes the whole room and
// enters the kernel.
TEST(boot_paths, a_declared_size_of_exactly_the_room_boots) {
  const bytes kernel = demo_kernel();
  const image img = image_of_stream(
      stream_with_end_marker(kernel, 0xABCD0000'00000000ull | corvane::kernel_room), "room",
      true);
  corvane::board::board board;
  const run_result r = board.boot(wrapper_at(img, corvane::kernel_load_address_value));
  ASSERT_EQ(r.how, outcome::kernel_entered) << r.fault;
  EXPECT_EQ(r.console, on_wire(banner + "Decompressing kernel... done!\n"
                                        "Starting kernel at 80060000...\n\n"));
  EXPECT_EQ(board.read(corvane::kernel_load_address_value, static_cast<uint32_t>(kernel.size())),
            kernel);
  ASSERT_FALSE(r.trace.empty());
  EXPECT_EQ(r.trace.back().address, corvane::link_address - corvane::cache_line_size)
      << "the flush must cover the declared size, not what the end marker left";
}

}  // namespace
}  // namespace boot_test
