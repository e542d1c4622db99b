// The board on tiny programs: the UART on the wire and its forbidden accesses, halts,
// the budget, the instruction count, kernel entry with its snapshot, CP0 as the
// first stage leaves it, and the CACHE/SYNC trace.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "board/board.hpp"
#include "board/mips.hpp"
#include "programs.hpp"

namespace {

using corvane::cache_line_size;
using corvane::kernel_load_address_value;
using corvane::link_address;
using corvane::uart_lsr_thre;
using namespace corvane::board;
using corvane::test::flat_boot;
using corvane::test::program_symbol;
using testing::HasSubstr;

constexpr uint32_t thr = uart_phys;
constexpr uint32_t lsr = uart_phys + uart_lsr_offset;

std::vector<uart_access> putc_accesses(uint32_t word, uint32_t busy) {
  // One character costs 3 + busy accesses: a poll that finds THRE set, the store, busy polls that
  // read 0, and the poll that sees THRE again. The program waits after the store too, so the next
  // character's first poll succeeds at once.
  std::vector<uart_access> a{{access_kind::load, lsr, uart_lsr_thre, 4}, {access_kind::store, thr, word, 4}};
  for (uint32_t i = 0; i < busy; ++i) a.push_back({access_kind::load, lsr, 0, 4});
  a.push_back({access_kind::load, lsr, uart_lsr_thre, 4});
  return a;
}

TEST(BoardUart, CharactersReachTheWireWithEveryAccessRecorded) {
  for (const uint32_t busy : {0u, 3u}) {
    SCOPED_TRACE("busy loads " + std::to_string(busy));
    board_config config;
    config.uart.busy_loads_after_store = busy;
    board b(config);
    const run_result r = b.boot(flat_boot("uart"));
    ASSERT_EQ(r.how, outcome::halted) << r.fault;
    EXPECT_EQ(r.console, std::string("hi\n\xE9"));
    std::vector<uart_access> expected;
    // Four characters give 12 accesses with no busy loads and 24 with three. The last word keeps
    // all 32 bits here, while the console string above holds only its low byte.
    for (const uint32_t word : {0x68u, 0x69u, 0x0Au, 0xFFFFFFE9u}) {  // lb sign-extends 0xE9
      const auto one = putc_accesses(word, busy);
      expected.insert(expected.end(), one.begin(), one.end());
    }
    EXPECT_EQ(r.uart, expected);
  }
}

TEST(BoardUart, ConsoleSinkSeesTheBytesAsTheyGo) {
  std::string seen;
  board_config config;
  config.console_sink = [&](uint8_t c) { seen.push_back(static_cast<char>(c)); };
  board b(config);
  EXPECT_EQ(b.boot(flat_boot("uart")).how, outcome::halted);
  EXPECT_EQ(seen, std::string("hi\n\xE9"));
}

TEST(BoardUart, AnyOtherAccessEndsTheRunNamingIt) {
  const struct {
    uint32_t variant;
    const char* message;
  } cases[] = {
      {0, "8-bit store to UART offset 0x00000000 (THR)"},
      {1, "32-bit load from UART offset 0x00000000 (RBR)"},
      {2, "32-bit store to UART offset 0x0000000c (LCR)"},
      {3, "16-bit load from UART offset 0x00000016 (no register)"},
      {4, "32-bit store to UART offset 0x00000014 (LSR)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    board b;
    auto o = flat_boot("uart_misuse");
    o.entry.args[0] = c.variant;
    const run_result r = b.boot(o);
    EXPECT_EQ(r.how, outcome::fault);
    EXPECT_THAT(r.fault, HasSubstr(c.message));
    // Variant 0 aims at THR itself and fails only by its width, so these two checks show that a
    // refused access is neither recorded nor put on the wire.
    EXPECT_TRUE(r.uart.empty());
    EXPECT_TRUE(r.console.empty());
  }
}

TEST(BoardStops, HaltIsABranchToItselfWithNoSideEffect) {
  const uint32_t halt_b = program_symbol("spin", "halt_b");
  const uint32_t halt_j = program_symbol("spin", "halt_j");
  const struct {
    uint32_t variant;
    outcome how;
    uint32_t halt_pc;
  } cases[] = {
      {0, outcome::halted, halt_b},
      {1, outcome::budget_spent, 0},  // b . storing in its delay slot
      {2, outcome::budget_spent, 0},  // a counting loop
      {3, outcome::halted, halt_j},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("variant " + std::to_string(c.variant));
    board b;
    auto o = flat_boot("spin");
    o.entry.args[0] = c.variant;
    o.budget = 100'000;
    const run_result r = b.boot(o);
    EXPECT_EQ(r.how, c.how) << r.fault;
    EXPECT_EQ(r.halt_pc, c.halt_pc);
    EXPECT_FALSE(r.kernel_was_entered());
    if (c.how == outcome::budget_spent) {
      EXPECT_LE(r.instructions, o.budget);
      // A run stops between whole blocks, so it may fall short by up to 3 instructions: with a
      // budget of 100000 the count lies in 99997..100000.
      EXPECT_GT(r.instructions, o.budget - 4);  // the loops' blocks are at most 3 long
    } else {
      EXPECT_LT(r.instructions, 100u);
    }
  }
}

TEST(BoardStops, InstructionCountIsExact) {
  for (const uint32_t n : {1u, 10u, 100'000u}) {
    SCOPED_TRACE(n);
    board b;
    auto o = flat_boot("count_to_kernel", 0x80100000u);
    o.entry.args[0] = n;
    o.stop_at_kernel = true;
    const run_result r = b.boot(o);
    ASSERT_EQ(r.how, outcome::kernel_entered) << r.fault;
    // Three instructions for each of the n turns and four outside the loop: 7 for n = 1, 34 for n
    // = 10, 300004 for n = 100000.
    EXPECT_EQ(r.instructions, 1 + 3ull * n + 3);
  }
}

TEST(BoardStops, CpuExceptionsAndUnmappedAccessesAreFaults) {
  // The CP0 probe stores to 0x80200000, beyond 1 MiB of RAM.
  board_config config;
  config.ram_mib = 1;
  board small(config);
  const run_result unmapped = small.boot(flat_boot("cp0_probe"));
  EXPECT_EQ(unmapped.how, outcome::fault);
  EXPECT_THAT(unmapped.fault, HasSubstr("store to unmapped address 0x80200000"));

  board b;
  boot_options o;
  o.format = image_format::flat;
  // The bytes are the word 0x8C080001 in big-endian order. Address 1 is not a multiple of 4, so
  // the load raises an address error instead of reaching memory.
  o.image = {0x8C, 0x08, 0x00, 0x01};  // lw t0, 1(zero): a misaligned load
  const run_result misaligned = b.boot(o);
  EXPECT_EQ(misaligned.how, outcome::fault);
  EXPECT_THAT(misaligned.fault, HasSubstr("CPU exception: address error on load"));
}

// The mini loader moves itself to 0x81800000, copies its kernel to 0x80060000 and
// enters it; the kernel powers the board off with a0 as the code.
class MiniLoader : public testing::Test {
 protected:
  boot_options options(uint32_t at, bool stop_at_kernel) {
    auto o = flat_boot("mini_loader", at);
    // Four different values, so that a swapped argument register shows in the snapshot. The first
    // is also the power-off code that the kernel hands back.
    o.entry.args = {0xFFFFFFFFu, 0, 0x80060000u, 0x12345678u};
    o.stop_at_kernel = stop_at_kernel;
    return o;
  }
};

TEST_F(MiniLoader, KernelEntryIsDetectedFromEveryPlacement) {
  // 0xA0060000 is the uncached alias of 0x80060000, both being physical 0x00060000. In the first
  // placement the loader itself starts at the kernel's address, so the address alone cannot tell
  // the kernel's entry from the loader's first instruction.
  for (const uint32_t at : {0x80060000u, link_address, 0xA0060000u, 0x82000000u}) {
    SCOPED_TRACE(at);
    board b;
    const run_result r = b.boot(options(at, true));
    ASSERT_EQ(r.how, outcome::kernel_entered) << r.fault;
    ASSERT_TRUE(r.kernel_entry);
    EXPECT_EQ(r.kernel_entry->pc, kernel_load_address_value);
    EXPECT_EQ(r.stop_pc, kernel_load_address_value);
  }
}

TEST_F(MiniLoader, SnapshotHoldsWhatTheFirstStageAndTheLoaderLeft) {
  board b;
  const auto o = options(0x80060000u, true);
  const run_result r = b.boot(o);
  ASSERT_TRUE(r.kernel_entry) << r.fault;
  const cpu_snapshot& s = *r.kernel_entry;
  using namespace corvane::board::mips;
  for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(s.gpr[a0 + i], o.entry.args[i]);
  EXPECT_EQ(s.gpr[t9], kernel_load_address_value);
  // Everything the mini loader does not touch is as the first stage set it, k0 (the
  // stub's scratch register) included.
  for (const uint32_t r_ : {2u, 3u, 12u, 13u, 14u, 15u, 16u, 17u, 18u, 19u, 20u, 21u, 22u, 23u, 24u, 26u,
                            27u, 28u, 29u, 30u}) {
    // Registers 1, 8 to 11 and 31 are left out of the list, so nothing is claimed about them; 4 to
    // 7 and 25 are checked above and 0 below.
    EXPECT_EQ(s.gpr[r_], o.entry.gpr[r_]) << "register " << r_;
  }
  EXPECT_EQ(s.gpr[0], 0u);
  EXPECT_EQ(s.hi, o.entry.hi);
  EXPECT_EQ(s.lo, o.entry.lo);
  EXPECT_EQ(s.status, o.entry.status);
}

TEST_F(MiniLoader, KernelRunsOnUntilItPowersTheBoardOff) {
  board b;
  const run_result r = b.boot(options(0x80060000u, false));
  EXPECT_EQ(r.how, outcome::powered_off) << r.fault;
  EXPECT_EQ(r.poweroff_code, 0xFFFFFFFFu);  // a0
  EXPECT_TRUE(r.kernel_was_entered());
}

TEST_F(MiniLoader, TraceRecordsCacheAndSyncWithTheirAddresses) {
  const uint32_t flush = program_symbol("mini_loader", "flush_line");
  const uint32_t kernel_flush = program_symbol("mini_loader", "kernel_flush");
  const uint32_t image_end = program_symbol("mini_loader", "image_end");
  // Six 4-byte instructions past flush_line. The offset is tied to the program's code, so a change
  // to the length of its flush loop must be matched here.
  const uint32_t sync_pc = flush + 24;
  constexpr uint32_t wb_inv_d = 0x15, inv_i = 0x10;

  // These run from the link address in each placement, so their program counters carry no
  // displacement. The recorded address is the one the instruction gave, 0x80060004, not rounded
  // down to its 32-byte line.
  const std::vector<trace_entry> kernel_ops = {
      {trace_kind::cache, kernel_flush, wb_inv_d, kernel_load_address_value + 4},
      {trace_kind::cache, kernel_flush + 4, inv_i, kernel_load_address_value + 4},
  };
  {
    SCOPED_TRACE("placed at the link address: no move, no maintenance of the move");
    board b;
    EXPECT_EQ(b.boot(options(link_address, false)).trace, kernel_ops);
  }
  for (const uint32_t at : {0x80060000u, 0xA0060000u}) {
    SCOPED_TRACE(at);
    // The flush loop runs from where the image was placed but works on link addresses, so only the
    // program counters are displaced. For 0x80060000 the difference wraps to 0xFE860000, and
    // adding it to 0x81800000 wraps back to 0x80060000.
    const uint32_t placed = at - link_address;  // displacement, modulo 2^32
    std::vector<trace_entry> expected;
    // A last line that is only partly filled counts too: an image of 65 bytes takes three pairs of
    // operations.
    for (uint32_t line = link_address; line < image_end; line += cache_line_size) {
      expected.push_back({trace_kind::cache, flush + placed, wb_inv_d, line});
      expected.push_back({trace_kind::cache, flush + 4 + placed, inv_i, line});
    }
    expected.push_back({trace_kind::sync, sync_pc + placed, 0, 0});
    expected.insert(expected.end(), kernel_ops.begin(), kernel_ops.end());
    board b;
    const run_result r = b.boot(options(at, false));
    EXPECT_EQ(r.how, outcome::powered_off) << r.fault;
    EXPECT_EQ(r.trace, expected);
  }
}

TEST(BoardFirstStage, Cp0IsSetAsChosenWhereTheEmulatorKeepsIt) {
  entry_state quiet;
  quiet.status = 0;
  quiet.config_k0 = 3;
  quiet.cause = 0;
  quiet.watchlo = 0;
  quiet.watchhi = 0;
  // hi and lo get opposite values, so a swap of the two would show.
  quiet.hi = 0;
  quiet.lo = 0xFFFFFFFFu;
  for (const entry_state& e : {entry_state{}, quiet}) {
    SCOPED_TRACE(e.status);
    board b;
    auto o = flat_boot("cp0_probe");
    o.entry = e;
    ASSERT_EQ(b.boot(o).how, outcome::halted);
    constexpr uint32_t probe = 0x80200000u;
    // The first three words are compared unmasked, so bits outside each mask must read 0: a cause
    // of 0xFFFFFFFF would be expected back as 0x08C00300. Config is the other way round: the word
    // read back is cut to its low three bits and the rest is ignored.
    EXPECT_EQ(b.read_word(probe + 0), e.watchlo & ~7u);
    EXPECT_EQ(b.read_word(probe + 4), e.watchhi & 0x40FF0FF8u);
    EXPECT_EQ(b.read_word(probe + 8), e.cause & 0x08C00300u);
    EXPECT_EQ(b.read_word(probe + 12), e.status);
    EXPECT_EQ(b.read_word(probe + 16) & 7u, e.config_k0);
    EXPECT_EQ(b.read_word(probe + 20), e.hi);
    EXPECT_EQ(b.read_word(probe + 24), e.lo);
  }
}

}  // namespace
