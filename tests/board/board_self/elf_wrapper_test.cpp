// The first stage's placement: ELF wrappers (built here) and flat images, what it
// accepts and what it refuses; and the command-line tool's exit statuses.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <functional>

#include "board/board.hpp"
#include "host/image/tiny_elf.hpp"
#include "programs.hpp"

namespace {

using corvane::kernel_load_address_value;
using namespace corvane::board;
using corvane::test::flat_boot;
using corvane::test::program_bytes;
using corvane::test::tiny_elf;
using testing::HasSubstr;

// uart.bin, linked at 0x80060000, in a wrapper that places it there.
tiny_elf uart_wrapper() {
  // Only the bytes are filled in; the addresses and the entry stay at tiny_elf's defaults, so a
  // test can change one field of a wrapper that otherwise boots.
  tiny_elf e;
  e.segments.push_back({});
  e.segments[0].bytes = program_bytes("uart.bin");
  return e;
}

// The name given here is the prefix that the refusal tests look for in the error text. The budget
// ends a boot that would otherwise run on.
boot_options wrapper_boot(const tiny_elf& e) {
  boot_options o;
  o.image = e.build();
  o.image_name = "wrapper.elf";
  o.budget = 1'000'000;
  return o;
}

TEST(BoardElfWrapper, LoadsItsSegmentAndEntersItsEntry) {
  board b;
  const run_result r = b.boot(wrapper_boot(uart_wrapper()));
  EXPECT_EQ(r.how, outcome::halted) << r.fault;
  EXPECT_EQ(r.console, std::string("hi\n\xE9"));
}

TEST(BoardElfWrapper, ZeroesMemoryBeyondTheFileBytes) {
  tiny_elf e = uart_wrapper();
  // The segment now asks for 64 bytes more memory than the file supplies, as a program with a .bss
  // would.
  e.segments[0].extra_mem = 64;
  board b;
  const auto image = program_bytes("uart.bin");
  const uint32_t past = kernel_load_address_value + static_cast<uint32_t>(image.size());
  // The filler goes in before the boot and on the same board: RAM that merely happened to be zero
  // would otherwise pass for memory the boot had cleared.
  b.write(past, std::vector<uint8_t>(64, 0xAA));
  ASSERT_EQ(b.boot(wrapper_boot(e)).how, outcome::halted);
  EXPECT_EQ(b.read(past, 64), std::vector<uint8_t>(64, 0));
}

TEST(BoardElfWrapper, RefusalsNameTheFileAndTheReason) {
  // Each row spoils one property of a good wrapper. In the row for RAM size, 0x83FFFFF0 leaves 16
  // bytes before RAM ends at 0x84000000; the entry moves with the segment so that it still lies
  // inside and the size is what gets refused.
  const struct {
    const char* reason;
    std::function<void(tiny_elf&)> change;
  } cases[] = {
      {"wrapper.elf: not a 32-bit ELF file", [](tiny_elf& e) { e.elf_class = 2; }},
      {"wrapper.elf: not a big-endian ELF file", [](tiny_elf& e) { e.data = 1; }},
      {"wrapper.elf: not a MIPS ELF file (machine 62)", [](tiny_elf& e) { e.machine = 62; }},
      {"wrapper.elf: not an executable ELF file (type 1)", [](tiny_elf& e) { e.type = 1; }},
      {"wrapper.elf: 0 PT_LOAD segments", [](tiny_elf& e) { e.segments[0].type = 6; }},
      {"wrapper.elf: 2 PT_LOAD segments", [](tiny_elf& e) { e.segments.push_back(e.segments[0]); }},
      {"wrapper.elf: the PT_LOAD segment is empty", [](tiny_elf& e) { e.segments[0].bytes.clear(); }},
      {"wrapper.elf: the entry 0x80050000 lies outside", [](tiny_elf& e) { e.entry = 0x80050000u; }},
      {"does not fit in the 64 MiB of RAM",
       [](tiny_elf& e) { e.segments[0].paddr = e.segments[0].vaddr = e.entry = 0x83FFFFF0u; }},
      {"not a kseg0 or kseg1 address", [](tiny_elf& e) { e.segments[0].paddr = 0x00060000u; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    // A fresh wrapper for each row keeps one row's change from reaching the next, where it could
    // be refused first for the wrong reason.
    tiny_elf e = uart_wrapper();
    c.change(e);
    board b;
    EXPECT_THAT([&] { b.boot(wrapper_boot(e)); }, testing::ThrowsMessage<board_error>(HasSubstr(c.reason)));
  }
  board b;
  boot_options flat_as_elf = flat_boot("uart");
  // The raw program bytes carry no ELF header, so insisting on the wrapper format must be refused
  // instead of falling back to a flat load.
  flat_as_elf.format = image_format::elf_wrapper;
  EXPECT_THAT([&] { b.boot(flat_as_elf); }, testing::ThrowsMessage<board_error>(HasSubstr("uart.bin: not an ELF file")));
}

TEST(BoardFlatImage, PlacementMustBeAlignedInKseg0OrKseg1AndInRam) {
  // RAM covers 64 MiB from 0x80000000, so 0x84000000 is the first address past it. 0x83FFFFFC is
  // aligned and still inside, but leaves room for only 4 bytes of the program.
  const struct {
    uint32_t at;
    const char* reason;
  } cases[] = {
      {0x80060002u, "not on a 4-byte boundary"},
      {0x00060000u, "not a kseg0 or kseg1 address"},
      {0xC0060000u, "not a kseg0 or kseg1 address"},
      {0x84000000u, "does not fit in the 64 MiB of RAM"},
      {0x83FFFFFCu, "does not fit in the 64 MiB of RAM"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    board b;
    // The same boot is refused twice on one board: this message is matched for the file name, the
    // next one for the row's reason.
    EXPECT_THAT([&] { b.boot(flat_boot("uart", c.at)); },
                testing::ThrowsMessage<board_error>(HasSubstr(std::string("uart.bin: ") + "")));
    EXPECT_THAT([&] { b.boot(flat_boot("uart", c.at)); }, testing::ThrowsMessage<board_error>(HasSubstr(c.reason)));
  }
  board b;
  boot_options empty = flat_boot("uart");
  // The placement stays valid, which leaves the missing bytes as the only ground for refusal.
  empty.image.clear();
  EXPECT_THAT([&] { b.boot(empty); }, testing::ThrowsMessage<board_error>(HasSubstr("the flat image is empty")));
}

// The tool: its exit status and its last line for each way a boot ends.
struct tool_run {
  // The tool's exit status, or -1 if it could not be started or did not exit normally.
  int status;
  std::string out;
};

tool_run run_tool(const std::string& args) {
  // The shell splits args at spaces, which lets one string carry several options. Standard error
  // joins standard output, so error messages can be matched in the same text.
  const std::string cmd = std::string(CORVANE_BOARD_TOOL) + " " + args + " 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return {-1, ""};
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  // The pipe has been read to its end by now, so closing it does not cut off a tool that is still
  // writing.
  const int s = pclose(p);
  return {WIFEXITED(s) ? WEXITSTATUS(s) : -1, out};
}

std::string program(const std::string& name) { return std::string(BOARD_PROGRAMS_DIR) + "/" + name; }

TEST(BoardTool, ExitStatusAndLastLineTellHowTheBootEnded) {
  // Status 0 is a kernel reached, a power-off or the help text, 1 a board error, 2 a bad command
  // line, 3 a halt and 4 a spent budget. The halt row leaves out the last two address digits, so a
  // stop from 0x80060000 to 0x800600FF matches. It also expects a line break after the console's
  // final byte 0xE9, which the program itself does not print.
  const struct {
    std::string args;
    int status;
    const char* says;
  } cases[] = {
      {"--flat --args 7,0,0,0 " + program("mini_loader.bin"), 0, "kernel stopped the board with code 7"},
      {"--flat --stop-at-kernel --args 1,2,3,4 " + program("mini_loader.bin"), 0,
       "kernel entered at 80060000 after"},
      {"--flat " + program("uart.bin"), 3, "hi\n\xE9\ncorvane-board: loader halted at 800600"},
      {"--flat --budget 1000 --args 2,0,0,0 " + program("spin.bin"), 4,
       "budget spent in the loader: 1000 instructions"},
      {"--flat --args 1,0,0,0 " + program("uart_misuse.bin"), 1, "board error: 32-bit load from UART"},
      {program("uart.bin"), 1, "uart.bin: not an ELF file"},
      {"--flat --at 0x80060001 " + program("uart.bin"), 1, "not on a 4-byte boundary"},
      {"--flat /nonexistent/image.bin", 1, "/nonexistent/image.bin: cannot open"},
      {"--flat --ram 500 " + program("uart.bin"), 2, "--ram: not a number in range"},
      {"--flat --args 1,2,3 " + program("uart.bin"), 2, "--args: four values are needed"},
      {"--bogus " + program("uart.bin"), 2, "unknown option --bogus"},
      {"", 2, "no IMAGE given"},
      {"--help", 0, "usage: corvane-board [options] IMAGE"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const tool_run r = run_tool(c.args);
    EXPECT_EQ(r.status, c.status) << r.out;
    EXPECT_THAT(r.out, HasSubstr(c.says));
  }
  const tool_run stopped = run_tool("--flat --stop-at-kernel --args 1,2,3,4 " + program("mini_loader.bin"));
  // The spaces around the text make whole register fields match. The four words given to the
  // loader must reach the kernel's argument registers unchanged.
  EXPECT_THAT(stopped.out, HasSubstr(" a0=00000001 a1=00000002 a2=00000003 a3=00000004 "));
  EXPECT_THAT(stopped.out, HasSubstr(" t9=80060000 "));
}

}  // namespace
