// The call facility on small compiled functions: arguments in registers and on the
// stack, strings placed in RAM, what a function prints, and functions that stop.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "board/board.hpp"
#include "programs.hpp"

namespace {

using namespace corvane::board;
using corvane::test::program_bytes;
using testing::HasSubstr;

call_options budget(uint64_t n) {
  call_options o;
  o.budget = n;
  return o;
}

class BoardCall : public testing::Test {
 protected:
  BoardCall() { b.load_elf(program_bytes("callee.elf"), "callee.elf"); }
  board b;
};

TEST_F(BoardCall, PassesWordsInRegistersAndOnTheStack) {
  const struct {
    std::vector<uint32_t> args;
    uint32_t result;
  } cases[] = {
      {{1, 2, 3, 4, 5, 6}, 91},
      {{0, 0, 0, 0, 0, 1}, 6},  // the sixth word comes from the stack
      {{0, 0, 0, 0, 1, 0}, 5},  // so does the fifth, just above the save area
      {{0xFFFFFFFFu, 0, 0, 0, 0, 0xFFFFFFFFu}, 0xFFFFFFF9u},
  };
  for (const auto& c : cases) {
    const run_result r = b.call("weighted_sum", c.args);
    ASSERT_EQ(r.how, outcome::returned) << r.fault;
    EXPECT_EQ(r.value, c.result);
    EXPECT_GT(r.instructions, 0u);
  }
}

TEST_F(BoardCall, CapturesWhatTheFunctionPrints) {
  const uint32_t text = b.place_string("abc\n");
  const run_result r = b.call("print_string", std::vector<uint32_t>{text});
  ASSERT_EQ(r.how, outcome::returned) << r.fault;
  EXPECT_EQ(r.value, 4u);
  EXPECT_EQ(r.console, "abc\n");
  EXPECT_EQ(r.uart.size(), 4u * 3u);  // LSR, THR, LSR per character

  // Each call reports only its own output.
  const run_result again = b.call("print_string", std::vector<uint32_t>{b.place_string("z")});
  EXPECT_EQ(again.console, "z");
}

TEST_F(BoardCall, AFunctionThatNeverReturnsHalts) {
  const run_result r = b.call("stop_here", {});
  EXPECT_EQ(r.how, outcome::halted);
  EXPECT_EQ(r.halt_pc, b.symbol("stop_here"));
}

TEST_F(BoardCall, BudgetBoundsACall) {
  const uint32_t text = b.place_string(std::string(1000, 'x'));
  const run_result r = b.call("print_string", std::vector<uint32_t>{text}, budget(500));
  EXPECT_EQ(r.how, outcome::budget_spent);
  EXPECT_LE(r.instructions, 500u);
  EXPECT_FALSE(r.console.empty());
}

TEST_F(BoardCall, UnknownSymbolsAndAddressesOutsideRamAreRefused) {
  EXPECT_THAT([&] { b.call("no_such_function", {}); },
              testing::ThrowsMessage<board_error>(HasSubstr("no symbol no_such_function")));
  EXPECT_THAT([&] { b.read_word(0x80000000u + b.ram_size()); },
              testing::ThrowsMessage<board_error>(HasSubstr("outside the 64 MiB of RAM")));
  EXPECT_THAT([&] { b.read_word(0x00001000u); }, testing::ThrowsMessage<board_error>(HasSubstr("not in kseg0 or kseg1")));
}

TEST_F(BoardCall, RamWordsAreBigEndianAndShareKseg0AndKseg1) {
  b.write_word(0x80300000u, 0x11223344u);
  EXPECT_EQ(b.read(0xA0300000u, 4), (std::vector<uint8_t>{0x11, 0x22, 0x33, 0x44}));
  EXPECT_EQ(b.read_word(0xA0300000u), 0x11223344u);
}

}  // namespace
